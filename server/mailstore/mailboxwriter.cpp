#include "server/mailstore/mailboxwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/filestem.h"
#include "platform/fileio.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

fs::file_time_type ChangeTime(const struct stat& st) {
    using namespace std::chrono;
    return file_clock::from_sys(system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_ctim.tv_sec) + nanoseconds(st.st_ctim.tv_nsec))));
}

bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What a writer leaves while it runs: the temporary of a final name, and
// the hidden names of earlier versions' writers.
bool IsUnfinishedName(const std::string& name) {
    return (name.size() > 5 && name[0] == '.' && name.ends_with(".tmp")) || name.starts_with(".append.") ||
           name.starts_with(".copy.") || name.starts_with(".tmp.");
}

} // namespace

MessageNamer DeliveryNamer(std::uint64_t size) {
    return [size] { return MakeDeliveryFileName(size); };
}

CMailboxFileWriter::CMailboxFileWriter(const fs::path& folder, const MessageNamer& namer) : m_folder(folder) {
    for (int attempt = 0; attempt < MessageNameTries; ++attempt) {
        const fs::path final = folder / namer();
        const fs::path temp = TemporaryNameFor(final);
        if (Exists(final))
            continue;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            m_error = errno;
            return;
        }
        // Published by another writer between the look and the create.
        if (Exists(final)) {
            ::close(fd);
            ::unlink(temp.c_str());
            continue;
        }
        m_fd = fd;
        m_final = final;
        m_temp = temp;
        return;
    }
}

CMailboxFileWriter::~CMailboxFileWriter() {
    Fail();
}

bool CMailboxFileWriter::Fail() {
    // The cause of the first failure, before the clean-up can change errno.
    if (m_error == 0 && (m_fd >= 0 || !m_temp.empty()))
        m_error = errno;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    return false;
}

bool CMailboxFileWriter::Write(std::string_view text) {
    if (m_fd < 0 || m_finished || !WriteAll(m_fd, text))
        return Fail();
    m_scan.Add(text);
    return true;
}

bool CMailboxFileWriter::WriteFile(const fs::path& source) {
    CFileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return Fail();
    return WriteFrom(in.Get());
}

bool CMailboxFileWriter::WriteFrom(int source) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail();
        if (n == 0)
            return true;
        if (!Write(std::string_view(buffer, static_cast<size_t>(n))))
            return false;
    }
}

std::string CMailboxFileWriter::NameWithSizes(std::string name) const {
    AddServedSizes(name, m_scan);
    return name;
}

bool CMailboxFileWriter::Finish() {
    if (m_finished)
        return !m_temp.empty();
    if (m_fd < 0)
        return false;
    // A close may report a write-back error the sync did not.
    bool ok = ::fsync(m_fd) == 0;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    m_finished = true;
    m_final = m_folder / NameWithSizes(m_final.filename().string());
    return ok || Fail();
}

std::optional<std::string> CMailboxFileWriter::Publish(const MessageNamer& namer, bool syncFolder) {
    if (!Finish())
        return std::nullopt;
    bool renamed = false;
    for (int attempt = 0; !renamed && attempt < MessageNameTries; ++attempt) {
        const fs::path to = namer ? m_folder / NameWithSizes(namer()) : m_final;
        renamed = RenameNoReplace(m_temp, to);
        if (renamed)
            m_final = to;
        else if (!namer || errno != EEXIST)
            break;
    }
    if (!renamed) {
        Fail();
        return std::nullopt;
    }
    m_temp.clear();
    // A file whose name may be lost in a crash is not reported stored: the
    // caller would take it for safe, and its retry would find a copy.
    if (syncFolder && !SyncMailboxFolder(m_folder)) {
        m_error = errno;
        ::unlink(m_final.c_str());
        return std::nullopt;
    }
    return m_final.filename().string();
}

fs::path CMailboxFileWriter::HandOver() {
    if (m_fd >= 0) {
        bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        if (!closed) {
            Fail();
            return {};
        }
    }
    if (m_temp.empty())
        return {};
    // The commit knows the file by its final name: its temporary follows it.
    if (!m_finished)
        m_final = m_folder / NameWithSizes(m_final.filename().string());
    if (TemporaryNameFor(m_final) != m_temp && !RenameNoReplace(m_temp, TemporaryNameFor(m_final))) {
        Fail();
        return {};
    }
    m_temp.clear();
    return m_final;
}

bool SyncMailboxFolder(const fs::path& folder) {
    return SyncPath(folder, false);
}

std::optional<std::string> StoreMessageFile(const fs::path& folderDir, std::string_view wireText,
                                            const std::function<bool(const fs::path& file)>& beforePublish) {
    CMailboxFileWriter file(folderDir, DeliveryNamer(wireText.size()));
    if (!file.Write(wireText) || !file.Finish() || (beforePublish && !beforePublish(file.Final())))
        return std::nullopt;
    return file.Publish();
}

int RemoveUnfinishedMessageFiles(const fs::path& root, fs::file_time_type before,
                                 const std::set<fs::path>& keep) {
    int removed = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!IsUnfinishedName(it->path().filename().string()) || keep.count(it->path()))
            continue;
        // A temporary that is a second link of a stored message (a COPY)
        // keeps that message's times but for its change time.
        struct stat st {};
        std::error_code fileError;
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && ChangeTime(st) < before &&
            fs::remove(it->path(), fileError))
            ++removed;
    }
    return removed;
}
