#include "server/queue/delivery/headercopy.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fileio.h"
#include "server/foundation/logging.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

CHeaderCopy::~CHeaderCopy() {
    if (!m_file.empty())
        ::unlink(m_file.c_str());
}

const fs::path& CHeaderCopy::File() {
    if (!m_file.empty())
        return m_file;
    fs::path path;
    int fd = MakeMailFileName(path, GetQueueFolder(), "todo", m_text.size())
                 ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                 : -1;
    bool ok = fd >= 0 && WriteAll(fd, m_text);
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (ok)
        m_file = path;
    else {
        WriteLog(QueueLog, "unable to write message file, file: %s", path.c_str());
        if (fd >= 0)
            ::unlink(path.c_str());
    }
    return m_file;
}
