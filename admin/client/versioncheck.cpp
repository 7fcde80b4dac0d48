#include "admin/client/versioncheck.h"

#include <cstdlib>
#include <optional>

#include "admin/client/adminsettings.h"
#include "admin/client/adminsocket.h"
#include "common/stringexception.h"

namespace {

// The text between the markers when its length is 1 to limit; nullopt when a marker is missing.
std::optional<std::string> Between(const std::string& text, const std::string& open, const std::string& close,
                                   size_t limit) {
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return std::nullopt;
    const size_t end = text.find(close, start + open.size());
    if (end == std::string::npos)
        return std::nullopt;
    const size_t length = end - start - open.size();
    if (length < 1 || length > limit)
        return std::string();
    return text.substr(start + open.size(), length);
}

} // namespace

std::string FetchVersionAnswer(const std::string& host, int port, const std::string& agent) {
    std::string answer;
    CAdminSocket socket;
    socket.SetTimeouts(20, 30);
    try {
        socket.Connect(host, port, false);
        socket.Send(
            "GET /checklastversion.php HTTP/1.1\r\nAccept-Language: zh-cn\r\nContent-Type: text/plain;\r\n"
            "Host: " +
            host + "\r\nUser-Agent: Mozilla/4.0 (" + agent + ")\r\nConnection: close\r\n\r\n");
        char buffer[10239];
        while (int got = socket.Receive(buffer, sizeof buffer)) {
            answer.append(buffer, static_cast<size_t>(got));
            if (answer.size() > (1u << 20))
                break;
        }
        socket.Close();
    } catch (const CStringException&) {
        socket.CloseQuietly();
    }
    return answer;
}

VersionAnswer ParseVersionAnswer(const std::string& answer, const std::string& language) {
    VersionAnswer result;
    std::optional<std::string> latest = Between(answer, "<lastversion>", "</lastversion>", 15);
    if (!latest)
        return result;
    result.found = true;
    char* end = nullptr;
    const double value = std::strtod(latest->c_str(), &end);
    result.newer =
        !latest->empty() && end != latest->c_str() && value - std::strtod(kAdminToolVersion, nullptr) > 0;
    std::optional<std::string> shown = Between(answer, "<showversion>", "</showversion>", 31);
    result.showVersion = shown ? (shown->empty() ? *latest : *shown) : std::string();
    result.description =
        Between(answer, "<desc_" + language + ">", "</desc_" + language + ">", 511).value_or("");
    return result;
}
