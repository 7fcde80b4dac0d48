#include "common/configkeys.h"

#include <climits>
#include <strings.h>

#include "common/charconv.h"
#include "common/digests.h"
#include "common/strutil.h"

int32_t ConfigAtoi(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::string CutToWidth(std::string_view text, std::size_t width) {
    if (width == 0 || text.size() < width)
        return std::string(text);
    return MidMultiByte(text, 0, width - 1);
}

bool FindConfigPath(CXmlDoc& doc, std::initializer_list<const char*> path) {
    doc.ResetPos();
    if (!doc.FindElem("database"))
        return false;
    for (const char* name : path) {
        doc.IntoElem();
        if (!doc.FindElem(name))
            return false;
    }
    return true;
}

CConfigKeys& CConfigKeys::Int(std::string_view key, int32_t& field) {
    return Custom(key, [&field](const std::string& value) { field = ConfigAtoi(value); });
}

CConfigKeys& CConfigKeys::IntOr(std::string_view key, int32_t& field, int32_t fallback) {
    return Custom(key, [&field, fallback](const std::string& value) {
        field = ConfigAtoi(value);
        if (field == 0)
            field = fallback;
    });
}

CConfigKeys& CConfigKeys::Text(std::string_view key, std::string& field, std::size_t width, unsigned flags) {
    return Custom(key, [&field, width, flags](const std::string& value) {
        std::string text = (flags & Base64) ? DecodeBase64Value(value) : value;
        if (flags & Utf8)
            text = Utf8ToAnsi(text);
        field = CutToWidth(text, width);
    });
}

CConfigKeys& CConfigKeys::List(std::string_view key, std::vector<std::string>& field) {
    return Custom(key, [&field](const std::string& value) { field = SplitString(value, ";", true); });
}

CConfigKeys& CConfigKeys::Custom(std::string_view key, std::function<void(const std::string& value)> apply) {
    m_entries.push_back(Entry{std::string(key), std::move(apply)});
    return *this;
}

void CConfigKeys::ReadChildren(CXmlDoc& doc) const {
    doc.ResetChildPos();
    while (doc.FindChildElem()) {
        std::string tag = doc.GetChildTagName();
        for (const auto& entry : m_entries) {
            if (tag.size() == entry.key.size() && ::strcasecmp(tag.c_str(), entry.key.c_str()) == 0) {
                entry.apply(doc.GetChildData());
                break;
            }
        }
    }
}
