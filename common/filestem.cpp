#include "common/filestem.h"

#include <unistd.h>

#include <atomic>

#include "common/digests.h"

std::uint32_t NextFileNumber(std::uint32_t bound) {
    static std::atomic<std::uint32_t> counter{static_cast<std::uint32_t>(RandomNumber(UINT32_MAX))};
    return bound == 0 ? 0 : counter.fetch_add(1) % bound;
}

std::string MakeFileStem(std::time_t when, std::uint32_t bound) {
    return std::to_string(static_cast<unsigned long>(when)) + "." + std::to_string(NextFileNumber(bound)) +
           "." + std::to_string(static_cast<unsigned long>(::gettid()));
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& final) {
    return final.parent_path() / ("." + final.filename().string() + ".tmp");
}
