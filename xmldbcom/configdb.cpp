// ReadDB and WriteDB: only the server's configuration files, by bare name,
// under their named mutexes; written through main's atomic write with a
// ".bak" copy, read without following a symbolic link.
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/configfile.h"
#include "common/locks.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "xmldbcom/xmlparse.h"

namespace {

constexpr std::array<const char*, 10> KnownFiles = {
    "system.cfg",  "service.cfg",  "filter.cfg",    "gateway.cfg",   "monitor.cfg",
    "pubmbox.cfg", "userauth.cfg", "mailgroup.cfg", "adminuser.cfg", "domain.cfg"};

// The file's bytes, each 64 KB block kept up to its first NUL; "" when it
// cannot be opened or is a symbolic link.
std::string ReadNoFollow(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    std::vector<char> block(65536);
    while (true) {
        ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(block.data(), ::strnlen(block.data(), static_cast<size_t>(got)));
    }
    ::close(fd);
    return text;
}

} // namespace

std::string KnownConfigFile(const std::string& name) {
    for (const char* file : KnownFiles)
        if (ToLower(name) == file)
            return file;
    return "";
}

bool CXmlParse::ReadDB(const std::string& fileName) {
    std::string file = KnownConfigFile(fileName);
    if (file.empty())
        return false;
    std::string text;
    {
        CLockGuard lock(GetConfigMutex(file));
        text = ReadNoFollow(GetProgramFolder() / file);
    }
    if (text.empty())
        return false;
    return m_doc.SetDoc(text);
}

bool CXmlParse::WriteDB(const std::string& fileName) {
    std::string file = KnownConfigFile(fileName);
    const std::string& markup = m_doc.GetDoc();
    // A document that does not parse would stop the server reading the file.
    if (file.empty() || markup.empty() || !m_doc.IsWellFormed())
        return false;
    CLockGuard lock(GetConfigMutex(file));
    return WriteFileText(GetProgramFolder() / file, markup, true);
}
