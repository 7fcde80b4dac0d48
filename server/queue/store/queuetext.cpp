#include "server/queue/store/queuetext.h"

#include <map>

#include <unistd.h>

#include "common/configfile.h"
#include "common/strutil.h"
#include "server/queue/store/queuefiles.h"

std::string ReadQueuedMessageText(const std::filesystem::path& header, const std::filesystem::path& msg) {
    // The header file holds no stuffing of its own; only the body is wire text.
    std::string head = ReadFileText(header);
    std::string body = ReadFileText(msg);
    if (head.empty() && body.empty())
        return {};
    return head + UnstuffWireText(body);
}

namespace {
// The header part as it is and the rest in wire form.
std::pair<std::string, std::string> SplitQueuedText(std::string_view text) {
    size_t end = text.find("\r\n\r\n");
    std::string_view head = end == std::string_view::npos ? text : text.substr(0, end + 4);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 4);
    std::string headText(head);
    if (end == std::string_view::npos && !headText.ends_with("\r\n"))
        headText += "\r\n";
    return {headText, StuffWireText(rest)};
}
} // namespace

bool WriteQueuedMessageText(std::string_view text, const std::filesystem::path& header,
                            const std::filesystem::path& msg) {
    auto [headText, body] = SplitQueuedText(text);
    return WriteFileText(msg, body, false) && WriteFileText(header, headText, false);
}

bool ReplaceQueuedMessageText(const DeliveryContext& context, std::string_view text,
                              const std::filesystem::path& header, const std::filesystem::path& msg) {
    auto [headText, body] = SplitQueuedText(text);
    const std::filesystem::path tempHeader = TemporaryNameFor(header), tempMsg = TemporaryNameFor(msg);
    // Only the holder of the message's claim writes these names: a left-over
    // is an earlier try of its own.
    ::unlink(tempHeader.c_str());
    ::unlink(tempMsg.c_str());
    if (!WriteNewFile(tempMsg, body) || !WriteNewFile(tempHeader, headText)) {
        ::unlink(tempMsg.c_str());
        return false;
    }
    return ReplaceOrStage(context, {msg, header});
}

bool HasDeliveredToLine(const std::string& header, const std::string& address) {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> found;
    ExtractHeaderFields(header, {"delivered-to"}, values, found);
    std::string value = values["delivered-to"];
    StripChars(value, " \t\r");
    std::string wanted = ToLower(address);
    for (const auto& one : SplitString(value, "\n", true))
        if (ToLower(one) == wanted)
            return true;
    return false;
}
