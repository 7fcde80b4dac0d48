#include "server/imap/imapcommand.h"

#include <algorithm>
#include <cstring>

namespace {

// Tag, name and the rest of a first line (blanks between them skipped).
void SplitFirstLine(std::string_view line, std::string& tag, std::string& name, std::string& rest) {
    auto word = [&line]() {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            line = {};
            return std::string();
        }
        line.remove_prefix(start);
        size_t end = line.find(' ');
        std::string out(line.substr(0, end));
        line = end == std::string_view::npos ? std::string_view() : line.substr(end);
        return out;
    };
    tag = word();
    name = word();
    size_t start = line.find_first_not_of(' ');
    rest = start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

// A tag: astring characters but "+" (RFC 3501). One that is not must never
// be echoed, as a reply would then read as untagged or continuation data.
bool IsTag(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return c > 0x20 && c < 0x7F && !std::strchr("(){%*\"\\+", c);
    });
}

// Strips LF, then CR, then trailing blanks.
void StripLineEnd(std::string& line) {
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
}

} // namespace

std::string ImapCommand::LogText() const {
    std::string joined;
    for (const ImapSegment& segment : args)
        joined += segment.literal ? "{" + std::to_string(segment.data.size()) + "}" : segment.data;
    if (streamed)
        joined += "{" + std::to_string(streamedSize) + "}";
    return tag + " " + name + (joined.empty() ? "" : " " + joined);
}

bool FindLiteralMarker(std::string_view line, std::uint64_t& count, bool& nonSync) {
    if (line.size() < 3 || line.back() != '}')
        return false;
    size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return false;
    std::string_view inner = line.substr(open + 1, line.size() - open - 2);
    nonSync = !inner.empty() && inner.back() == '+';
    if (nonSync)
        inner.remove_suffix(1);
    if (inner.empty() || inner.size() > 18)
        return false;
    count = 0;
    for (char c : inner) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

ImapReadResult ReadImapCommand(const ImapInput& input, ImapCommand& command,
                               const std::function<size_t(const std::string& name)>& maxLiteralTotal,
                               bool* nonSyncTooLarge,
                               const std::function<bool(const std::string& name)>& streamsLiteral) {
    command = ImapCommand();
    if (nonSyncTooLarge)
        *nonSyncTooLarge = false;
    size_t total = 0;
    size_t limit = 0;
    bool firstLine = true;
    bool badTag = false;
    for (;;) {
        std::string line = input.readLine(MaxImapLine);
        if (line.empty() || line.back() != '\n') {
            if (line.size() >= MaxImapLine) {
                // The tag, where the line begins with one, lets the client match the refusal.
                if (firstLine) {
                    std::string name, rest;
                    SplitFirstLine(line, command.tag, name, rest);
                    // The refusal of a whole line of garbage echoes no huge tag.
                    if (!IsTag(command.tag) || command.tag.size() > 64)
                        command.tag.clear();
                }
                // The tail of an over-long line is never read as a command.
                for (std::string rest = line; rest.empty() || rest.back() != '\n';)
                    rest = input.readLine(MaxImapLine);
                if (!firstLine && nonSyncTooLarge)
                    *nonSyncTooLarge = true;
                return ImapReadResult::LineTooLong;
            }
        }
        StripLineEnd(line);
        std::uint64_t count = 0;
        bool nonSync = false;
        bool hasLiteral = FindLiteralMarker(line, count, nonSync);
        if (hasLiteral)
            line.resize(line.rfind('{'));
        std::string text = line;
        if (firstLine) {
            SplitFirstLine(line, command.tag, command.name, text);
            badTag = !command.tag.empty() && !IsTag(command.tag);
            limit = maxLiteralTotal(command.name);
            firstLine = false;
        }
        total += text.size();
        command.args.push_back({false, std::move(text)});
        if (!hasLiteral)
            break;
        if (!badTag && streamsLiteral && !command.name.empty() && streamsLiteral(command.name) &&
            !CImapArgs(command.args).AtEnd()) {
            command.streamed = true;
            command.streamedSize = count;
            command.streamedNonSync = nonSync;
            break;
        }
        if (count > limit || total + count > limit + MaxImapLine) {
            if (nonSync && nonSyncTooLarge)
                *nonSyncTooLarge = true;
            if (badTag)
                command.tag.clear();
            return ImapReadResult::LiteralTooLarge;
        }
        if (!nonSync)
            input.sendContinuation();
        std::string data = input.readBytes(static_cast<size_t>(count));
        total += data.size();
        command.args.push_back({true, std::move(data)});
    }
    if (badTag) {
        command.tag.clear();
        return ImapReadResult::InvalidTag;
    }
    if (command.tag.empty() || command.name.empty())
        return ImapReadResult::Empty;
    return ImapReadResult::Ok;
}

std::string_view CImapArgs::Text() const {
    if (m_segment >= m_segments.size() || m_segments[m_segment].literal)
        return {};
    std::string_view text = m_segments[m_segment].data;
    return m_offset < text.size() ? text.substr(m_offset) : std::string_view();
}

bool CImapArgs::AtLiteral() const {
    return m_segment < m_segments.size() && m_segments[m_segment].literal;
}

void CImapArgs::SkipBlanks() {
    for (;;) {
        std::string_view text = Text();
        size_t i = 0;
        while (i < text.size() && text[i] == ' ')
            ++i;
        m_offset += i;
        if (i < text.size() || AtLiteral() || m_segment >= m_segments.size())
            return;
        // This text is used up: go on with the next segment.
        ++m_segment;
        m_offset = 0;
    }
}

bool CImapArgs::AtEnd() {
    SkipBlanks();
    return m_segment >= m_segments.size();
}

bool CImapArgs::ReadAString(std::string& out) {
    SkipBlanks();
    out.clear();
    if (AtLiteral()) {
        out = m_segments[m_segment].data;
        ++m_segment;
        m_offset = 0;
        return true;
    }
    std::string_view text = Text();
    if (text.empty())
        return false;
    if (text[0] == '"') {
        for (size_t i = 1; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"') {
                m_offset += i + 1;
                return true;
            }
            if (c == '\\') {
                if (++i >= text.size())
                    return false;
                c = text[i];
            }
            out += c;
        }
        return false;
    }
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '(' && text[end] != ')')
        ++end;
    if (end == 0)
        return false;
    out.assign(text.substr(0, end));
    m_offset += end;
    return true;
}

bool CImapArgs::ReadList(std::vector<std::string>& out) {
    out.clear();
    SkipBlanks();
    std::string_view text = Text();
    if (text.empty() || text[0] != '(') {
        std::string one;
        if (!ReadAString(one))
            return false;
        out.push_back(std::move(one));
        return true;
    }
    ++m_offset;
    for (;;) {
        SkipBlanks();
        text = Text();
        if (!text.empty() && text[0] == ')') {
            ++m_offset;
            return true;
        }
        std::string item;
        if (!ReadAString(item))
            return false;
        out.push_back(std::move(item));
    }
}

bool CImapArgs::ReadRest(std::string& out) {
    SkipBlanks();
    out.clear();
    for (; m_segment < m_segments.size(); ++m_segment, m_offset = 0) {
        if (m_segments[m_segment].literal)
            return false;
        out += Text();
    }
    return true;
}
