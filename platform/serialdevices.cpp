#include "platform/serialdevices.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};

// The digits after the prefix as a number, -1 when there are none or
// anything else follows.
long NumberAfter(std::string_view text, std::string_view prefix) {
    if (text.size() <= prefix.size() || text.size() > prefix.size() + 6)
        return -1;
    long number = 0;
    for (char c : text.substr(prefix.size())) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

bool CanOpenTerminal(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio{};
    const bool terminal = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    return terminal;
}

} // namespace

std::string SerialDevicePath(std::string_view name) {
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
        name.remove_prefix(kDevicePrefix.size());
    if (name.size() > 3) {
        std::string head(name.substr(0, 3));
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        const long number = head == "COM" ? NumberAfter(name, "COM") : -1;
        if (number >= 1 && number <= 256)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return std::string(name);
}

std::vector<std::string> ListSerialDevices(const std::filesystem::path& folder) {
    std::vector<std::tuple<size_t, long, std::string>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (size_t family = 0; family < std::size(kFamilies); ++family) {
            // "ttyS" is also the start of "ttySAC0" and the like: only digits may follow.
            const long number =
                name.starts_with(kFamilies[family]) ? NumberAfter(name, kFamilies[family]) : -1;
            if (number >= 0 && CanOpenTerminal(it->path()))
                found.emplace_back(family, number, it->path().string());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (auto& entry : found)
        devices.push_back(std::move(std::get<2>(entry)));
    return devices;
}
