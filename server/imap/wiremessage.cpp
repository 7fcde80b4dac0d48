#include "server/imap/wiremessage.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t FlushSize = 65536;

} // namespace

// Its name is given when it is complete: the size and UID are known then.
CWireMessageFile::CWireMessageFile(const fs::path& folder) : m_file(folder, DeliveryNamer(0)) {}

bool CWireMessageFile::Write(std::string_view data) {
    if (!m_file.IsOpen())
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
    if (!m_file.Write(m_buffer))
        return false;
    m_size += m_buffer.size();
    m_buffer.clear();
    return true;
}

bool CWireMessageFile::Finish() {
    if (!m_file.IsOpen())
        return false;
    // A text that does not end its last line gets a line end before the
    // terminator; the client size stays that of the octets sent, which
    // readers serve (see ReadClientMessage).
    if (m_last != '\n' && m_size + m_buffer.size() > 0)
        m_buffer += "\r\n";
    m_buffer += ".\r\n";
    return Flush() && m_file.Finish();
}

std::optional<std::string> CWireMessageFile::Commit(const MessageNamer& namer) {
    return m_file.Publish(namer, false);
}
