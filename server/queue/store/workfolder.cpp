#include "server/queue/store/workfolder.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "common/safepath.h"

namespace fs = std::filesystem;

CWorkFolder::CWorkFolder(const fs::path& folder, const std::string& suffix) {
    static thread_local std::mt19937 random(std::random_device{}());
    for (int i = 0; i < 30 && m_path.empty(); ++i) {
        std::string name = std::to_string(std::time(nullptr)) + std::to_string(random() % 10000);
        if (name.size() > 8)
            name = name.substr(name.size() - 8);
        fs::path candidate = folder / (name + suffix);
        if (::mkdir(candidate.c_str(), 0700) == 0)
            m_path = candidate;
    }
}

CWorkFolder::~CWorkFolder() {
    std::error_code ec;
    if (!m_path.empty())
        fs::remove_all(m_path, ec);
}

fs::path UniquePartPath(const fs::path& folder, const std::string& name, size_t index) {
    std::string plain = name;
    auto slash = plain.find_last_of("/\\");
    if (slash != std::string::npos)
        plain = plain.substr(slash + 1);
    if (plain.size() > 200)
        plain = plain.substr(plain.size() - 200);
    std::string generated = "part" + std::to_string(index) + ".eml";
    auto path = SafeJoin(folder, plain.empty() ? generated : plain);
    if (!path)
        path = folder / generated;
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0)
        path = folder / ("part" + std::to_string(index) + "_" + path->filename().string());
    return *path;
}

bool WriteNewBinaryFile(const fs::path& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f)
        return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}
