#include "server/imap/searchquery.h"

#include <algorithm>
#include <charconv>

#include "common/strutil.h"
#include "server/imap/folderindex.h"
#include "server/imap/imapmime.h"
#include "platform/codepage.h"

namespace {

struct Token {
    bool quoted = false; // a quoted string or a literal: never a key or a parenthesis
    std::string text;
};

bool Tokenize(const std::vector<ImapSegment>& args, std::vector<Token>& tokens) {
    for (const ImapSegment& segment : args) {
        if (segment.literal) {
            tokens.push_back({true, segment.data});
            continue;
        }
        const std::string& text = segment.data;
        for (size_t i = 0; i < text.size();) {
            char c = text[i];
            if (c == ' ') {
                ++i;
            } else if (c == '(' || c == ')') {
                tokens.push_back({false, std::string(1, c)});
                ++i;
            } else if (c == '"') {
                Token token{true, {}};
                for (++i;; ++i) {
                    if (i >= text.size())
                        return false;
                    if (text[i] == '"')
                        break;
                    if (text[i] == '\\' && ++i >= text.size())
                        return false;
                    token.text += text[i];
                }
                ++i;
                tokens.push_back(std::move(token));
            } else {
                size_t end = text.find_first_of(" ()\"", i);
                if (end == std::string::npos)
                    end = text.size();
                tokens.push_back({false, text.substr(i, end - i)});
                i = end;
            }
        }
    }
    return true;
}

class CSearchParser {
  public:
    explicit CSearchParser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    bool ParseAll(SearchNode& root) {
        root = SearchNode();
        root.kind = SearchNode::And;
        if (m_pos + 1 < m_tokens.size() && !m_tokens[m_pos].quoted &&
            ToLower(m_tokens[m_pos].text) == "charset") {
            // Texts are compared in UTF-8: the keys' texts are converted to it.
            m_charset = m_tokens[m_pos + 1].text;
            m_pos += 2;
            std::string probe;
            if (!CharsetToUtf8(m_charset, "", probe)) {
                m_badCharset = true;
                return false;
            }
        }
        while (m_pos < m_tokens.size()) {
            SearchNode key;
            if (!ParseKey(key, 0))
                return false;
            root.children.push_back(std::move(key));
        }
        return true;
    }

  private:
    bool Next(Token& token) {
        if (m_pos >= m_tokens.size())
            return false;
        token = m_tokens[m_pos++];
        return true;
    }
    bool NextText(std::string& text) {
        Token token;
        if (!Next(token) || (!token.quoted && (token.text == "(" || token.text == ")")))
            return false;
        if (m_charset.empty()) {
            text = FoldSearchText(token.text);
            return true;
        }
        std::string converted;
        if (!CharsetToUtf8(m_charset, token.text, converted))
            return false;
        text = FoldSearchText(converted);
        return true;
    }
    bool NextNumber(std::uint64_t& number) {
        Token token;
        if (!Next(token) || token.quoted || token.text.empty() || !IsDigitsOrAllowed(token.text))
            return false;
        auto [end, error] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), number);
        return error == std::errc() && end == token.text.data() + token.text.size();
    }
    bool NextDate(std::int64_t& day) {
        std::string text;
        return NextText(text) && ParseSearchDate(text, day);
    }

    bool ParseKey(SearchNode& node, int depth) {
        if (depth > MaxSearchDepth)
            return false;
        Token token;
        if (!Next(token))
            return false;
        if (token.quoted)
            return false;
        if (token.text == "(") {
            node.kind = SearchNode::And;
            for (;;) {
                if (m_pos >= m_tokens.size())
                    return false;
                if (!m_tokens[m_pos].quoted && m_tokens[m_pos].text == ")") {
                    ++m_pos;
                    return !node.children.empty();
                }
                SearchNode child;
                if (!ParseKey(child, depth + 1))
                    return false;
                node.children.push_back(std::move(child));
            }
        }
        const std::string key = ToLower(token.text);
        struct FlagKey {
            const char* name;
            SearchNode::Kind kind;
            std::uint32_t flag;
        };
        static const FlagKey flagKeys[] = {
            {"all", SearchNode::All, 0},
            {"answered", SearchNode::HasFlag, FlagAnswered},
            {"deleted", SearchNode::HasFlag, FlagDeleted},
            {"draft", SearchNode::HasFlag, FlagDraft},
            {"flagged", SearchNode::HasFlag, FlagFlagged},
            {"seen", SearchNode::HasFlag, FlagSeen},
            {"recent", SearchNode::HasFlag, FlagRecent},
            {"unanswered", SearchNode::LacksFlag, FlagAnswered},
            {"undeleted", SearchNode::LacksFlag, FlagDeleted},
            {"undraft", SearchNode::LacksFlag, FlagDraft},
            {"unflagged", SearchNode::LacksFlag, FlagFlagged},
            {"unseen", SearchNode::LacksFlag, FlagSeen},
            {"new", SearchNode::New, 0},
            {"old", SearchNode::Old, 0},
        };
        for (const FlagKey& flagKey : flagKeys)
            if (key == flagKey.name) {
                node.kind = flagKey.kind;
                node.flag = flagKey.flag;
                return true;
            }
        if (key == "not") {
            node.kind = SearchNode::Not;
            node.children.resize(1);
            return ParseKey(node.children[0], depth + 1);
        }
        if (key == "or") {
            node.kind = SearchNode::Or;
            node.children.resize(2);
            return ParseKey(node.children[0], depth + 1) && ParseKey(node.children[1], depth + 1);
        }
        if (key == "larger" || key == "smaller") {
            node.kind = key == "larger" ? SearchNode::Larger : SearchNode::Smaller;
            return NextNumber(node.number);
        }
        static const char* const headerKeys[] = {"from", "to", "cc", "bcc", "subject"};
        for (const char* name : headerKeys)
            if (key == name) {
                node.kind = SearchNode::Header;
                node.field = name;
                return NextText(node.text);
            }
        if (key == "header") {
            node.kind = SearchNode::Header;
            return NextText(node.field) && !node.field.empty() && NextText(node.text);
        }
        static const std::pair<const char*, SearchNode::Kind> textKeys[] = {
            {"body", SearchNode::Body},
            {"text", SearchNode::Text},
            {"keyword", SearchNode::Keyword},
            {"unkeyword", SearchNode::Unkeyword}};
        for (const auto& [name, kind] : textKeys)
            if (key == name) {
                node.kind = kind;
                return NextText(node.text);
            }
        static const std::pair<const char*, SearchNode::Kind> dateKeys[] = {
            {"before", SearchNode::Before}, {"on", SearchNode::On},
            {"since", SearchNode::Since},   {"sentbefore", SearchNode::SentBefore},
            {"senton", SearchNode::SentOn}, {"sentsince", SearchNode::SentSince}};
        for (const auto& [name, kind] : dateKeys)
            if (key == name) {
                node.kind = kind;
                return NextDate(node.day);
            }
        if (key == "uid") {
            node.kind = SearchNode::Uid;
            std::string set;
            return NextText(set) && ParseSequenceSet(set, node.set);
        }
        // Anything else must be a message set: an unknown key is no set.
        node.kind = SearchNode::Sequence;
        return ParseSequenceSet(token.text, node.set);
    }

  public:
    bool BadCharset() const { return m_badCharset; }

  private:
    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    std::string m_charset;
    bool m_badCharset = false;
};

bool ContainsText(std::string_view haystack, std::string_view lowerNeedle) {
    return haystack.find(lowerNeedle) != std::string_view::npos;
}

// An address field's text with its comments taken out and the blanks
// beside "@" dropped: "<user (c)@ (c) domain.org>" is "<user@domain.org>".
std::string WithoutAddressComments(std::string_view value) {
    std::string out;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && (quoted || depth > 0) && i + 1 < value.size()) {
            if (depth == 0)
                out.append(value.substr(i, 2));
            ++i;
        } else if (depth > 0) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (c == '"') {
            quoted = !quoted;
            out += c;
        } else if (c == '(' && !quoted) {
            depth = 1;
        } else {
            out += c;
        }
    }
    // Runs of blanks next to "@" go; the others stay.
    std::string joined;
    for (size_t i = 0; i < out.size();) {
        if (out[i] != ' ' && out[i] != '\t') {
            joined += out[i++];
            continue;
        }
        const size_t end = std::min(out.find_first_not_of(" \t", i), out.size());
        if (!(!joined.empty() && joined.back() == '@') && !(end < out.size() && out[end] == '@'))
            joined.append(out, i, end - i);
        i = end;
    }
    return joined;
}

bool IsAddressField(std::string_view name) {
    return name == "from" || name == "to" || name == "cc" || name == "bcc" || name == "sender" ||
           name == "reply-to";
}

bool HeaderMatches(const SearchMessage& message, const SearchNode& node) {
    const bool address = IsAddressField(node.field);
    for (const HeaderField& field : message.fields)
        if (ToLower(field.name) == node.field &&
            (ContainsText(field.value, node.text) ||
             (address && ContainsText(WithoutAddressComments(field.value), node.text))))
            return true;
    return false;
}

// The day of the Date field in its own zone; false when there is none.
bool SentDay(const SearchMessage& message, std::int64_t& day) {
    for (const HeaderField& field : message.fields)
        if (ToLower(field.name) == "date") {
            int year = 0, month = 0, mday = 0;
            if (!ParseMessageDate(field.value, year, month, mday))
                return false;
            day = DayNumber(year, month, mday);
            return true;
        }
    return false;
}

void CollectNeeds(const SearchNode& node, SearchNeeds& needs) {
    switch (node.kind) {
    case SearchNode::Larger:
    case SearchNode::Smaller:
        needs.size = true;
        break;
    case SearchNode::Before:
    case SearchNode::On:
    case SearchNode::Since:
        needs.internalDate = true;
        break;
    case SearchNode::Header:
    case SearchNode::SentBefore:
    case SearchNode::SentOn:
    case SearchNode::SentSince:
        needs.header = true;
        break;
    case SearchNode::Body:
    case SearchNode::Text:
        needs.header = needs.body = true;
        break;
    default:
        break;
    }
    for (const SearchNode& child : node.children)
        CollectNeeds(child, needs);
}

} // namespace

bool ParseSearchKeys(const std::vector<ImapSegment>& args, SearchNode& root, bool* badCharset) {
    std::vector<Token> tokens;
    if (badCharset)
        *badCharset = false;
    if (!Tokenize(args, tokens))
        return false;
    CSearchParser parser(std::move(tokens));
    if (parser.ParseAll(root))
        return true;
    if (badCharset)
        *badCharset = parser.BadCharset();
    return false;
}

SearchNeeds NeedsOf(const SearchNode& node) {
    SearchNeeds needs;
    CollectNeeds(node, needs);
    return needs;
}

bool MatchesSearch(const SearchNode& node, const SearchMessage& message) {
    std::int64_t day = 0;
    switch (node.kind) {
    case SearchNode::All:
        return true;
    case SearchNode::And:
        for (const SearchNode& child : node.children)
            if (!MatchesSearch(child, message))
                return false;
        return true;
    case SearchNode::Or:
        return MatchesSearch(node.children[0], message) || MatchesSearch(node.children[1], message);
    case SearchNode::Not:
        return !MatchesSearch(node.children[0], message);
    case SearchNode::Sequence:
        return InSequenceSet(message.seq, node.set, message.largestSeq);
    case SearchNode::Uid:
        return InSequenceSet(message.uid, node.set, message.largestUid);
    case SearchNode::HasFlag:
        return (message.flags & node.flag) != 0;
    case SearchNode::LacksFlag:
        return (message.flags & node.flag) == 0;
    case SearchNode::New:
        return (message.flags & FlagRecent) && !(message.flags & FlagSeen);
    case SearchNode::Old:
        return !(message.flags & FlagRecent);
    case SearchNode::Larger:
        return message.size >= 0 && static_cast<std::uint64_t>(message.size) > node.number;
    case SearchNode::Smaller:
        return message.size >= 0 && static_cast<std::uint64_t>(message.size) < node.number;
    case SearchNode::Header:
        return HeaderMatches(message, node);
    case SearchNode::Body:
        return message.bodyStart <= message.text.size() &&
               ContainsText(std::string_view(message.text).substr(message.bodyStart), node.text);
    case SearchNode::Text:
        return ContainsText(message.text, node.text);
    case SearchNode::Before:
        return message.internalDay < node.day;
    case SearchNode::On:
        return message.internalDay == node.day;
    case SearchNode::Since:
        return message.internalDay >= node.day;
    case SearchNode::SentBefore:
        return SentDay(message, day) && day < node.day;
    case SearchNode::SentOn:
        return SentDay(message, day) && day == node.day;
    case SearchNode::SentSince:
        return SentDay(message, day) && day >= node.day;
    case SearchNode::Keyword:
        return false; // the store keeps no keywords
    case SearchNode::Unkeyword:
        return true;
    }
    return false;
}

std::int64_t DayNumber(int year, int month, int day) {
    // Days from civil date (proleptic Gregorian calendar).
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool ParseSearchDate(std::string_view text, std::int64_t& day) {
    static const char* const Months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::vector<std::string> parts = SplitString(ToLower(text), "-");
    if (parts.size() != 3 || parts[0].empty() || parts[0].size() > 2 || parts[2].size() != 4 ||
        !IsDigitsOrAllowed(parts[0]) || !IsDigitsOrAllowed(parts[2]))
        return false;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (parts[1] == Months[m])
            month = m + 1;
    const int mday = std::stoi(parts[0]), year = std::stoi(parts[2]);
    static const int Lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 0 || mday < 1 || mday > Lengths[month - 1])
        return false;
    day = DayNumber(year, month, mday);
    return true;
}
