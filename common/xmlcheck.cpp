#include "common/xmlcheck.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "common/strutil.h"
#include "common/textchecks.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class CXmlChecker {
  public:
    explicit CXmlChecker(std::string_view text) : m_text(text) {}

    bool Check() {
        if (m_text.substr(0, 5) == "<?xml" && m_text.size() > 5 && (IsBlank(m_text[5]) || m_text[5] == '?')) {
            size_t end = m_text.find("?>");
            if (end == std::string_view::npos)
                return Fail("unterminated XML declaration");
            m_pos = end + 2;
        }
        bool rootSeen = false;
        for (;;) {
            SkipBlanks();
            if (m_pos >= m_text.size())
                return rootSeen || Fail("no root element");
            if (!At('<'))
                return Fail("text outside the root element");
            if (Starts("<!--")) {
                if (!Comment())
                    return false;
            } else if (Starts("<?")) {
                if (!Instruction())
                    return false;
            } else if (Starts("<!")) {
                return Fail("document type or declaration");
            } else if (Starts("</")) {
                return Fail("end tag without a start tag");
            } else if (rootSeen) {
                return Fail("second root element");
            } else {
                if (!Element())
                    return false;
                rootSeen = true;
            }
        }
    }

    std::string m_error;

  private:
    bool Fail(std::string text) {
        if (m_error.empty())
            m_error = std::move(text) + " at offset " + std::to_string(m_pos);
        return false;
    }
    bool At(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    bool Starts(std::string_view s) const { return m_text.substr(m_pos, s.size()) == s; }
    void SkipBlanks() {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
            ++m_pos;
    }

    bool Name(std::string_view& name) {
        size_t start = m_pos;
        if (m_pos >= m_text.size() || !IsNameStart(m_text[m_pos]))
            return Fail("bad name");
        while (m_pos < m_text.size() && IsNameChar(m_text[m_pos]))
            ++m_pos;
        name = m_text.substr(start, m_pos - start);
        return true;
    }

    // A character that may stand in text as it is.
    bool PlainChar(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x20 || c == '\t' || c == '\r' || c == '\n' || Fail("control character");
    }

    // '&' at m_pos: a predefined entity or a reference to an XML character.
    bool Reference() {
        static constexpr std::string_view named[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
        for (std::string_view ref : named)
            if (Starts(ref)) {
                m_pos += ref.size();
                return true;
            }
        uint32_t value = 0;
        size_t length = CharReferenceLength(m_text.substr(m_pos), value);
        if (length == 0 || !IsXmlChar(value))
            return Fail(Starts("&#") ? "bad character reference" : "undefined entity or stray '&'");
        m_pos += length;
        return true;
    }

    bool Comment() {
        size_t end = m_text.find("--", m_pos + 4);
        if (end == std::string_view::npos || end + 2 >= m_text.size() || m_text[end + 2] != '>')
            return Fail("bad comment");
        for (size_t i = m_pos + 4; i < end; ++i)
            if (!PlainChar(m_text[i]))
                return false;
        m_pos = end + 3;
        return true;
    }

    bool Instruction() {
        m_pos += 2;
        std::string_view target;
        if (!Name(target))
            return false;
        std::string lower(target);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c | 0x20; });
        if (lower == "xml")
            return Fail("misplaced XML declaration");
        size_t end = m_text.find("?>", m_pos);
        if (end == std::string_view::npos || (end != m_pos && !IsBlank(m_text[m_pos])))
            return Fail("bad processing instruction");
        for (size_t i = m_pos; i < end; ++i)
            if (!PlainChar(m_text[i]))
                return false;
        m_pos = end + 2;
        return true;
    }

    // After the name of a start tag: its attributes and its end; empty set when the tag ends in "/>".
    bool Attributes(bool& empty) {
        std::vector<std::string_view> names;
        for (;;) {
            size_t before = m_pos;
            SkipBlanks();
            if (Starts("/>")) {
                m_pos += 2;
                empty = true;
                return true;
            }
            if (At('>')) {
                ++m_pos;
                empty = false;
                return true;
            }
            if (m_pos == before)
                return Fail("bad start tag");
            std::string_view name;
            if (!Name(name))
                return false;
            if (std::find(names.begin(), names.end(), name) != names.end())
                return Fail("attribute given twice");
            names.push_back(name);
            SkipBlanks();
            if (!At('='))
                return Fail("attribute without a value");
            ++m_pos;
            SkipBlanks();
            if (!At('"') && !At('\''))
                return Fail("unquoted attribute value");
            const char quote = m_text[m_pos++];
            while (!At(quote)) {
                if (m_pos >= m_text.size() || At('<'))
                    return Fail("bad attribute value");
                if (At('&')) {
                    if (!Reference())
                        return false;
                } else if (!PlainChar(m_text[m_pos++])) {
                    return false;
                }
            }
            ++m_pos;
        }
    }

    // The element at m_pos with everything inside it, iteratively.
    bool Element() {
        std::vector<std::string_view> open;
        do {
            if (Starts("</")) {
                m_pos += 2;
                std::string_view name;
                if (!Name(name))
                    return false;
                SkipBlanks();
                if (!At('>') || open.empty() || name != open.back())
                    return Fail("end tag does not match");
                ++m_pos;
                open.pop_back();
            } else if (Starts("<!--")) {
                if (!Comment())
                    return false;
            } else if (Starts("<![CDATA[")) {
                size_t end = m_text.find("]]>", m_pos + 9);
                if (end == std::string_view::npos)
                    return Fail("unterminated CDATA section");
                for (size_t i = m_pos + 9; i < end; ++i)
                    if (!PlainChar(m_text[i]))
                        return false;
                m_pos = end + 3;
            } else if (Starts("<?")) {
                if (!Instruction())
                    return false;
            } else if (At('<')) {
                ++m_pos;
                std::string_view name;
                bool empty = false;
                if (!Name(name) || !Attributes(empty))
                    return false;
                if (!empty)
                    open.push_back(name);
            } else if (At('&')) {
                if (!Reference())
                    return false;
            } else if (m_pos >= m_text.size()) {
                return Fail("element not ended");
            } else {
                if (Starts("]]>"))
                    return Fail("']]>' in text");
                if (!PlainChar(m_text[m_pos++]))
                    return false;
            }
        } while (!open.empty());
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

bool IsWellFormedXml(std::string_view text, std::string* why) {
    CXmlChecker checker(text);
    bool ok = checker.Check();
    if (why)
        *why = ok ? std::string() : checker.m_error;
    return ok;
}
