#include "server/adminsvc/adminprotocol.h"

#include <algorithm>

std::string AdminRefusalText(std::string_view text) {
    std::string reply = "<protocol>\n<result>";
    reply.append(text);
    reply += "</result>\n</protocol>\n";
    return reply;
}

std::string AdminDefaultSuccessReply() {
    return "<protocol>\r\n<result>success</result>\r\n</protocol>";
}

void WriteAdminResult(CXmlDoc& reply, std::string_view result, std::string_view data) {
    std::string text = "<protocol>\r\n";
    text.append(data);
    text += "<result>";
    text.append(result);
    text += "</result>\r\n</protocol>\r\n";
    reply.SetDoc(text);
}

void SetAdminResultElement(CXmlDoc& reply, std::string_view result) {
    reply.SetDoc("");
    reply.AddElem("protocol");
    reply.AddChildElem("result", result);
}

bool IsNumericCommand(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseAdminCommand(std::string_view text, AdminCommand& out) {
    if (text.empty() || !IsNumericCommand(text) || (text.size() != 3 && text.size() != 5 && text.size() != 7))
        return false;
    auto number = [&](size_t start, size_t length) {
        int value = 0;
        for (char c : text.substr(start, length))
            value = value * 10 + (c - '0');
        return value;
    };
    out.module = number(0, 3);
    out.code = text.size() >= 5 ? number(3, 2) : 0;
    out.subCode = text.size() == 7 ? number(5, 2) : 0;
    return true;
}

bool IsAdminRequestComplete(std::string_view text, size_t newBytes) {
    constexpr std::string_view endTag = "</protocol>";
    newBytes = std::min(newBytes, text.size());
    size_t from = text.size() - newBytes;
    from = from >= endTag.size() - 1 ? from - (endTag.size() - 1) : 0;
    return text.find(endTag, from) != std::string_view::npos;
}

int MarkupDepth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--")) {
            size_t end = text.find("-->", pos + 4);
            if (end == std::string_view::npos)
                break;
            pos = end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            size_t end = text.find("]]>", pos + 9);
            if (end == std::string_view::npos)
                break;
            pos = end + 3;
            continue;
        }
        // End of the tag, skipping quoted attribute values.
        size_t end = pos + 1;
        char quote = 0;
        for (; end < text.size(); ++end) {
            char c = text[end];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= text.size())
            break;
        if (rest.size() > 1 && rest[1] == '/') {
            if (depth > 0)
                --depth;
        } else if (rest.size() > 1 && rest[1] != '?' && rest[1] != '!' && text[end - 1] != '/') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        }
        pos = end + 1;
    }
    return deepest;
}

namespace {
template <typename Visit> void ForEachProtocolChild(CXmlDoc& request, std::string_view name, Visit visit) {
    request.ResetPos();
    if (!request.FindElem("protocol"))
        return;
    while (request.FindChildElem(name))
        visit(request.GetChildData());
    request.ResetPos();
}
} // namespace

std::string LastProtocolField(CXmlDoc& request, std::string_view name) {
    std::string value;
    ForEachProtocolChild(request, name, [&](std::string data) { value = std::move(data); });
    return value;
}

std::vector<std::string> ProtocolFields(CXmlDoc& request, std::string_view name) {
    std::vector<std::string> values;
    ForEachProtocolChild(request, name, [&](std::string data) { values.push_back(std::move(data)); });
    return values;
}
