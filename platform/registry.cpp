#include "platform/registry.h"

#include "platform/atomicwrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr const char* kValueFile = ".values";
constexpr const char* kLockFile = ".lock";

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool ValidKeyName(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/')
            return false;
    }
    return true;
}

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view subKey) {
    std::vector<std::string> parts;
    if (subKey.empty())
        return parts;
    size_t start = 0;
    while (true) {
        size_t end = subKey.find('\\', start);
        std::string_view part = subKey.substr(start, end == std::string_view::npos ? end : end - start);
        if (!ValidKeyName(part))
            return std::nullopt;
        parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// The existing sub-folder of `folder` whose name equals `name` without regard to case.
std::optional<fs::path> FindChild(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::is_directory(folder / name, ec))
        return folder / name;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_directory(ec) && EqualNoCase(entry.path().filename().string(), name))
            return entry.path();
    }
    return std::nullopt;
}

// Value file lines are "name=data" with "\", CR, LF, NUL and (in names) "=" escaped.
std::string Escape(std::string_view text, bool isName) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        case '=':
            out += isName ? "\\=" : "=";
            break;
        default:
            out += c;
        }
    }
    return out;
}

using ValueList = std::vector<std::pair<std::string, std::string>>;

ValueList ParseValues(const std::string& text) {
    ValueList values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string name, data;
        std::string* target = &name;
        bool split = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                char n = line[++i];
                *target += n == 'n' ? '\n' : n == 'r' ? '\r' : n == '0' ? '\0' : n;
            } else if (c == '=' && !split) {
                split = true;
                target = &data;
            } else {
                *target += c;
            }
        }
        if (split)
            values.emplace_back(std::move(name), std::move(data));
    }
    return values;
}

ValueList ReadValues(const fs::path& key) {
    std::ifstream in(key / kValueFile, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return ParseValues(buffer.str());
}

bool WriteValues(const fs::path& key, const ValueList& values) {
    std::string text;
    for (const auto& [name, data] : values)
        text += Escape(name, true) + "=" + Escape(data, false) + "\n";
    return WriteFileAtomically(key / kValueFile, text);
}

// Serialises read-modify-write of one key's values between threads and processes.
class CKeyFileLock {
  public:
    explicit CKeyFileLock(const fs::path& key)
        : fd_(::open((key / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~CKeyFileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CKeyFileLock(const CKeyFileLock&) = delete;
    CKeyFileLock& operator=(const CKeyFileLock&) = delete;

  private:
    int fd_;
};

} // namespace

fs::path RegistryHiveRoot(RegistryHive hive) {
    if (hive == RegistryHive::LocalMachine) {
        const char* etc = std::getenv("ZQ_ETC");
        return (etc && *etc) ? fs::path(etc) : fs::path("/etc/zanthquorvel");
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : "/";
    }
    return fs::path(home) / ".config" / "zanthquorvel";
}

std::optional<fs::path> FindRegistryKey(RegistryHive hive, std::string_view subKey) {
    auto parts = SplitKeyPath(subKey);
    if (!parts)
        return std::nullopt;
    fs::path folder = RegistryHiveRoot(hive);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::nullopt;
    for (const auto& part : *parts) {
        auto child = FindChild(folder, part);
        if (!child)
            return std::nullopt;
        folder = *child;
    }
    return folder;
}

bool CreateRegistryKey(RegistryHive hive, std::string_view subKey) {
    auto parts = SplitKeyPath(subKey);
    if (!parts)
        return false;
    fs::path folder = RegistryHiveRoot(hive);
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const auto& part : *parts) {
        if (auto child = FindChild(folder, part)) {
            folder = *child;
            continue;
        }
        folder /= part;
        fs::create_directory(folder, ec);
        if (!fs::is_directory(folder, ec))
            return false;
    }
    return fs::is_directory(folder, ec);
}

std::optional<std::string> QueryRegistryValue(RegistryHive hive, std::string_view subKey,
                                              std::string_view name) {
    auto key = FindRegistryKey(hive, subKey);
    if (!key)
        return std::nullopt;
    for (auto& [valueName, data] : ReadValues(*key)) {
        if (EqualNoCase(valueName, name))
            return std::move(data);
    }
    return std::nullopt;
}

bool SetRegistryValue(RegistryHive hive, std::string_view subKey, std::string_view name,
                      std::string_view data) {
    auto key = FindRegistryKey(hive, subKey);
    if (!key)
        return false;
    CKeyFileLock lock(*key);
    ValueList values = ReadValues(*key);
    bool found = false;
    for (auto& [valueName, valueData] : values) {
        if (EqualNoCase(valueName, name)) {
            valueData = data;
            found = true;
            break;
        }
    }
    if (!found)
        values.emplace_back(std::string(name), std::string(data));
    return WriteValues(*key, values);
}

bool DeleteRegistryValue(RegistryHive hive, std::string_view subKey, std::string_view name) {
    auto key = FindRegistryKey(hive, subKey);
    if (!key)
        return false;
    CKeyFileLock lock(*key);
    ValueList values = ReadValues(*key);
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const auto& value) { return EqualNoCase(value.first, name); });
    if (it == values.end())
        return false;
    values.erase(it);
    return WriteValues(*key, values);
}

} // namespace platform
