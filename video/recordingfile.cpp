#include "video/recordingfile.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CRecordingFile::CRecordingFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zqvideo-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) // mode 0700
        return;
    m_folder = buffer.data();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d%H%M%S.avi", &local);
    m_path = m_folder + "/" + name;
    m_partPath = m_path + ".part";
}

CRecordingFile::~CRecordingFile() {
    if (m_folder.empty())
        return;
    ::unlink(m_path.c_str());
    ::unlink(m_partPath.c_str());
    ::rmdir(m_folder.c_str());
}

int CRecordingFile::CreateForTake() const {
    if (m_path.empty())
        return -1;
    ::unlink(m_path.c_str());
    ::unlink(m_partPath.c_str());
    return ::open(m_partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool CRecordingFile::FinishTake(bool complete) const {
    if (m_path.empty())
        return false;
    if (complete && ::rename(m_partPath.c_str(), m_path.c_str()) == 0)
        return true;
    ::unlink(m_partPath.c_str());
    return false;
}
