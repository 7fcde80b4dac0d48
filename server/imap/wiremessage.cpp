#include "server/imap/wiremessage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/digests.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t FlushSize = 65536;

} // namespace

CWireMessageFile::CWireMessageFile(const fs::path& folder) : m_folder(folder) {
    for (int attempt = 0; attempt < 10 && m_fd < 0; ++attempt) {
        m_temp = folder / (".append." + RandomHex(8));
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
}

CWireMessageFile::~CWireMessageFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_temp.empty())
        ::unlink(m_temp.c_str());
}

bool CWireMessageFile::Write(std::string_view data) {
    if (m_fd < 0)
        return false;
    m_clientSize += data.size();
    for (char c : data) {
        if (m_lineStart && c == '.')
            m_buffer += '.';
        m_buffer += c;
        m_lineStart = c == '\n';
        m_last = c;
    }
    return m_buffer.size() < FlushSize || Flush();
}

bool CWireMessageFile::Flush() {
    const char* p = m_buffer.data();
    size_t left = m_buffer.size();
    while (left > 0) {
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
        m_size += static_cast<std::uint64_t>(n);
    }
    m_buffer.clear();
    return true;
}

bool CWireMessageFile::Finish() {
    if (m_fd < 0)
        return false;
    // A text that does not end its last line gets a line end before the
    // terminator; the client size stays that of the octets sent, which
    // readers serve (see ReadClientMessage).
    if (m_last != '\n' && m_size + m_buffer.size() > 0)
        m_buffer += "\r\n";
    m_buffer += ".\r\n";
    bool ok = Flush() && ::fsync(m_fd) == 0;
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    return ok;
}

bool CWireMessageFile::Commit(const std::string& name) {
    if (m_fd >= 0 || m_committed || m_temp.empty())
        return false;
    if (!RenameNoReplace(m_temp, m_folder / name))
        return false;
    m_committed = true;
    return true;
}
