#include "common/safepath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileio.h"

bool IsSafeName(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& folder, std::string_view name) {
    if (!IsSafeName(name) || folder.empty())
        return std::nullopt;
    std::filesystem::path base = folder.lexically_normal();
    std::filesystem::path joined = (base / std::filesystem::path(std::string(name))).lexically_normal();
    // Defence in depth: the result must be exactly one level below the folder.
    std::filesystem::path rel = joined.lexically_relative(base);
    if (rel.empty() || rel.has_parent_path() || *rel.begin() == "..")
        return std::nullopt;
    return joined;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.')
        return false;
    for (char c : name) {
        bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && std::string_view("._-@+,=").find(c) == std::string_view::npos)
            return false;
    }
    return name != "..";
}

std::optional<std::string> ReadFileNoFollow(const std::filesystem::path& path) {
    CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}
