#include "platform/profile.h"

#include "platform/atomicwrite.h"

#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view s) {
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Cut(std::string_view s, std::size_t size) {
    if (size == 0)
        return {};
    return std::string(s.substr(0, size - 1));
}

// One line of the file, as it stands (CR kept, LF dropped), with what it means.
struct ProfileLine {
    std::string raw;
    bool isSection = false;
    bool isKey = false;
    std::string_view name; // section or key name, into raw
    std::string_view value;
};

void Classify(ProfileLine& line) {
    std::string_view text = Trim(line.raw);
    if (text.empty() || text.front() == ';')
        return;
    if (text.front() == '[') {
        size_t close = text.find(']');
        if (close != std::string_view::npos) {
            line.isSection = true;
            line.name = Trim(text.substr(1, close - 1));
        }
        return;
    }
    size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return;
    line.isKey = true;
    line.name = Trim(text.substr(0, eq));
    line.value = Trim(text.substr(eq + 1));
}

struct ProfileText {
    std::vector<ProfileLine> lines;
};

ProfileText Parse(const std::string& text) {
    ProfileText file;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ProfileLine line;
        line.raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        file.lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Classify after the vector stopped growing: name and value point into raw.
    for (auto& line : file.lines)
        Classify(line);
    return file;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Index of the section line, or lines.size().
size_t FindSection(const ProfileText& file, std::string_view section) {
    for (size_t i = 0; i < file.lines.size(); ++i) {
        if (file.lines[i].isSection && EqualNoCase(file.lines[i].name, section))
            return i;
    }
    return file.lines.size();
}

// End of the section that starts at `at`: the next section line or the end of the file.
size_t SectionEnd(const ProfileText& file, size_t at) {
    size_t i = at + 1;
    while (i < file.lines.size() && !file.lines[i].isSection)
        ++i;
    return i;
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::string ReadProfileString(const fs::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultValue, std::size_t size) {
    std::string_view fallback = defaultValue.substr(0, defaultValue.find_last_not_of(" \t") + 1);
    auto text = ReadWholeFile(file);
    if (!text)
        return Cut(fallback, size);
    ProfileText parsed = Parse(*text);
    size_t at = FindSection(parsed, section);
    if (at == parsed.lines.size())
        return Cut(fallback, size);
    size_t end = SectionEnd(parsed, at);
    for (size_t i = at + 1; i < end; ++i) {
        const ProfileLine& line = parsed.lines[i];
        if (line.isKey && EqualNoCase(line.name, key))
            return Cut(Unquote(line.value), size);
    }
    return Cut(fallback, size);
}

bool WriteProfileString(const fs::path& file, std::string_view section, std::string_view key,
                        std::optional<std::string_view> value) {
    ProfileText parsed = Parse(ReadWholeFile(file).value_or(""));
    std::vector<std::string> lines;
    for (auto& line : parsed.lines)
        lines.push_back(line.raw);
    bool crlf = lines.empty() || (!lines.front().empty() && lines.front().back() == '\r');
    std::string eol = crlf ? "\r" : "";
    std::string entry = std::string(key) + "=" + std::string(value.value_or("")) + eol;

    size_t at = FindSection(parsed, section);
    if (at == parsed.lines.size()) {
        if (!value)
            return true;
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.push_back(eol);
        lines.push_back("[" + std::string(section) + "]" + eol);
        lines.push_back(entry);
    } else {
        size_t end = SectionEnd(parsed, at);
        size_t found = end;
        size_t lastContent = at;
        for (size_t i = at + 1; i < end; ++i) {
            if (!Trim(parsed.lines[i].raw).empty())
                lastContent = i;
            if (found == end && parsed.lines[i].isKey && EqualNoCase(parsed.lines[i].name, key))
                found = i;
        }
        if (found != end) {
            if (value)
                lines[found] = entry;
            else
                lines.erase(lines.begin() + static_cast<long>(found));
        } else if (value) {
            lines.insert(lines.begin() + static_cast<long>(lastContent) + 1, entry);
        } else {
            return true;
        }
    }
    std::string text;
    for (const auto& line : lines)
        text += line + '\n';
    return WriteFileAtomically(file, text);
}

} // namespace platform
