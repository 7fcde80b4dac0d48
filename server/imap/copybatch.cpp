#include "server/imap/copybatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/filestem.h"
#include "platform/fileio.h"
#include "server/mailstore/mailboxstore.h"
#include "server/queue/store/groupcommit.h"

namespace fs = std::filesystem;

namespace {

// Files whose syncs are started at once (the kernel's queue of syncs).
constexpr size_t SyncBatch = 32;

// Errors of a link that a copy of the data gets around.
bool LinkRefused(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP || error == EACCES ||
           error == ENOENT;
}

} // namespace

CCopyBatch::~CCopyBatch() {
    if (m_kept)
        return;
    for (const Made& made : m_made)
        ::unlink((made.published.empty() ? made.temp : made.published).c_str());
}

CCopyBatch::Result CCopyBatch::CopyFile(const fs::path& file) {
    if (m_linking) {
        int error = 0;
        for (int attempt = 0; attempt < MessageNameTries; ++attempt) {
            const fs::path temp = TemporaryNameFor(m_folder / MakeDeliveryFileName(0));
            if (::link(file.c_str(), temp.c_str()) == 0) {
                m_made.push_back({temp, {}, {}});
                return Result::Made;
            }
            error = errno;
            if (error != EEXIST)
                break;
        }
        struct stat st {};
        if (error == ENOENT && ::stat(file.c_str(), &st) != 0)
            return Result::Gone;
        if (!LinkRefused(error)) {
            m_error = error;
            return Result::Failed;
        }
        m_linking = false;
    }
    CFileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) {
        if (errno == ENOENT)
            return Result::Gone;
        m_error = errno;
        return Result::Failed;
    }
    return CopyData(source.Get());
}

CCopyBatch::Result CCopyBatch::CopyData(int source) {
    CMailboxFileWriter file(m_folder, DeliveryNamer(0));
    if (!file.IsOpen() || !file.WriteFrom(source)) {
        m_error = file.Error();
        return Result::Failed;
    }
    const fs::path final = file.HandOver();
    if (final.empty()) {
        m_error = file.Error();
        return Result::Failed;
    }
    m_made.push_back({TemporaryNameFor(final), {}, final.filename().string()});
    return Result::Made;
}

bool CCopyBatch::SyncData() {
    std::vector<fs::path> batch;
    for (const Made& made : m_made) {
        if (made.written.empty())
            continue;
        batch.push_back(made.temp);
        if (batch.size() == SyncBatch) {
            errno = 0;
            if (!SyncFilesShared(batch)) {
                m_error = errno;
                return false;
            }
            batch.clear();
        }
    }
    errno = 0;
    if (batch.empty() || SyncFilesShared(batch))
        return true;
    m_error = errno;
    return false;
}

bool CCopyBatch::Publish(size_t k, const MessageNamer& namer) {
    Made& made = m_made[k];
    const MessageName written = ReadMessageName(made.written);
    for (int attempt = 0; attempt < MessageNameTries; ++attempt) {
        std::string name = namer();
        if (!made.written.empty() && written.clientSize >= 0 && ReadMessageName(name).clientSize < 0)
            SetServedSizes(name, written.clientSize, written.lineSize);
        if (RenameNoReplace(made.temp, m_folder / name)) {
            made.published = m_folder / name;
            return true;
        }
        if (errno != EEXIST) {
            m_error = errno;
            return false;
        }
    }
    return false;
}
