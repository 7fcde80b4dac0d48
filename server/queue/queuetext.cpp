#include "server/queue/queuetext.h"

#include "common/configfile.h"

std::string UnstuffQueueText(std::string_view wire) {
    size_t n = wire.size();
    if (n >= 3 && wire.substr(n - 3) == ".\r\n" && (n == 3 || wire[n - 4] == '\n'))
        wire.remove_suffix(3);
    std::string out;
    out.reserve(wire.size());
    bool lineStart = true;
    for (char c : wire) {
        if (!(lineStart && c == '.'))
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string StuffWireText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart)
        out += "\r\n";
    return out + ".\r\n";
}

std::string ReadQueuedMessageText(const std::filesystem::path& header, const std::filesystem::path& msg) {
    // The header file holds no stuffing of its own; only the body is wire text.
    std::string head = ReadFileText(header);
    std::string body = ReadFileText(msg);
    if (head.empty() && body.empty())
        return {};
    return head + UnstuffQueueText(body);
}

bool WriteQueuedMessageText(std::string_view text, const std::filesystem::path& header,
                            const std::filesystem::path& msg) {
    size_t end = text.find("\r\n\r\n");
    std::string_view head = end == std::string_view::npos ? text : text.substr(0, end + 4);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 4);
    std::string headText(head);
    if (end == std::string_view::npos && !headText.ends_with("\r\n"))
        headText += "\r\n";
    return WriteFileText(msg, StuffWireText(rest), false) && WriteFileText(header, headText, false);
}
