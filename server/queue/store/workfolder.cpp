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
    const std::string number = std::to_string(index);
    std::string generated = "part" + number + ".eml";
    auto path = SafeJoin(folder, plain.empty() ? generated : plain);
    if (!path)
        path = folder / generated;
    // A message may carry any names, those we would choose among them: the
    // first free one of the part's own name, then numbered forms of it.
    const std::string base = path->filename().string();
    struct stat st {};
    for (size_t tries = 0; ::stat(path->c_str(), &st) == 0; ++tries)
        path = folder / ("part" + number + (tries == 0 ? "" : "-" + std::to_string(tries)) + "_" + base);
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
