#include "server/ftp/ftpusage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct Reserved {
    std::int64_t size = 0;
    std::int64_t count = 0;
};

// What running uploads hold, per usage file; changed only under that file's lock.
std::mutex ReservedLock;
std::map<std::string, Reserved> ReservedByFile;

} // namespace

void CFtpUsage::Reset(const fs::path& usageFile, const fs::path& homeFolder, std::int64_t sizeLimit,
                      std::int64_t countLimit) {
    Release();
    m_file = usageFile;
    m_folder = homeFolder;
    m_sizeLimit = sizeLimit;
    m_countLimit = countLimit;
}

bool CFtpUsage::Locked(const std::function<UsageChange(std::int64_t size, std::int64_t count)>& judge) {
    if (m_file.empty())
        return false;
    return UpdateFolderUsage(m_file, m_folder, m_sizeLimit, m_countLimit,
                             [&](std::int64_t size, std::int64_t count) {
                                 {
                                     std::lock_guard hold(ReservedLock);
                                     auto all = ReservedByFile.find(m_file.string());
                                     bool any = all != ReservedByFile.end();
                                     m_usedSize = size + (any ? all->second.size : 0);
                                     m_usedCount = count + (any ? all->second.count : 0);
                                 }
                                 return judge(m_usedSize - m_reservedSize, m_usedCount - m_reservedCount);
                             });
}

bool CFtpUsage::ReserveFile() {
    // Without a limit there is nothing to hold a place against.
    if (m_countLimit == 0)
        return true;
    if (m_file.empty())
        return false;
    bool fits = false;
    bool ok = Locked([&](std::int64_t, std::int64_t count) {
        fits = count + m_reservedCount + 1 <= m_countLimit;
        if (fits) {
            std::lock_guard hold(ReservedLock);
            ++ReservedByFile[m_file.string()].count;
            ++m_reservedCount;
        }
        return UsageChange{};
    });
    return ok && fits;
}

bool CFtpUsage::ReserveGrowth(std::int64_t growth) {
    if (m_sizeLimit == 0 || growth <= m_reservedSize)
        return true;
    if (m_file.empty())
        return false;
    bool fits = false;
    bool ok = Locked([&](std::int64_t size, std::int64_t) {
        fits = size + growth <= m_sizeLimit;
        if (fits) {
            std::lock_guard hold(ReservedLock);
            ReservedByFile[m_file.string()].size += growth - m_reservedSize;
            m_reservedSize = growth;
        }
        return UsageChange{};
    });
    return ok && fits;
}

CFtpUsage::CommitResult CFtpUsage::Commit(const std::function<std::optional<UsageChange>()>& measure,
                                          const std::function<bool()>& apply) {
    CommitResult result = CommitResult::Failed;
    auto judge = [&](std::int64_t size, std::int64_t count) {
        std::optional<UsageChange> change = measure();
        if (!change)
            return UsageChange{};
        if (change->size > 0 && m_sizeLimit != 0 && size + change->size > m_sizeLimit)
            result = CommitResult::OverSize;
        else if (change->count > 0 && m_countLimit != 0 && count + change->count > m_countLimit)
            result = CommitResult::OverCount;
        else if (apply())
            result = CommitResult::Done;
        return result == CommitResult::Done ? *change : UsageChange{};
    };
    if (m_file.empty()) {
        // Nothing is counted: only a change that adds nothing can be judged.
        std::optional<UsageChange> change = measure();
        if (change && (!HasLimits() || (change->size <= 0 && change->count <= 0)) && apply())
            result = CommitResult::Done;
    } else {
        // A change made but not recorded (the append failed) is found by the next recount.
        Locked(judge);
    }
    Release();
    return result;
}

void CFtpUsage::Release() {
    if (m_reservedSize == 0 && m_reservedCount == 0)
        return;
    std::lock_guard hold(ReservedLock);
    auto it = ReservedByFile.find(m_file.string());
    if (it != ReservedByFile.end()) {
        it->second.size -= m_reservedSize;
        it->second.count -= m_reservedCount;
        if (it->second.size == 0 && it->second.count == 0)
            ReservedByFile.erase(it);
    }
    m_reservedSize = 0;
    m_reservedCount = 0;
}

void RemoveUploadLeftovers(const fs::path& netStore) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(netStore, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(UploadTemporaryPrefix, 0) != 0 || !it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        // A running upload holds its temporary locked.
        int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}
