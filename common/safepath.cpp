#include "common/safepath.h"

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
