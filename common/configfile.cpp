#include "common/configfile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "common/processsettings.h"
#include "platform/atomicwrite.h"
#include "platform/fileio.h"

std::string ReadFileText(const std::filesystem::path& path) {
    CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return "";
    std::string text;
    struct stat status {};
    if (::fstat(file.Get(), &status) == 0 && status.st_size > 0)
        text.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

bool IsSecretConfigFile(std::string_view fileName) {
    // system.cfg holds the directory's root password and the proxy and
    // dial-up passwords; the account stores hold password hashes; gateway.cfg
    // the passwords of the outside POP3 accounts and ETRN servers, a
    // mailbox's userinfo.dat those of its own outside POP3 accounts.
    for (std::string_view name :
         {"system.cfg", "userauth.cfg", "adminuser.cfg", "gateway.cfg", "userinfo.dat"})
        if (fileName == name ||
            (fileName.size() == name.size() + 4 && fileName.starts_with(name) && fileName.ends_with(".bak")))
            return true;
    return false;
}

bool IsConfigStoreFile(std::string_view fileName) {
    return fileName.ends_with(".cfg") || fileName.ends_with(".cfg.bak");
}

bool WriteFileText(const std::filesystem::path& path, std::string_view text, bool withBackup) {
    platform::AtomicWriteOptions options;
    options.keepBackup = withBackup;
    std::string name = path.filename().string();
    if (IsSecretConfigFile(name) || IsConfigStoreFile(name)) {
        // Also a file someone made readable by hand.
        options.newFileMode = 0600;
        options.forceMode = true;
    }
    return platform::WriteFileAtomically(path, text, options);
}

CSharedConfigFile::CSharedConfigFile(std::filesystem::path path)
    : m_path(std::move(path)), m_mutex(GetConfigMutex(m_path.filename().string())) {}

CSharedConfigFile& CSharedConfigFile::Get(const std::filesystem::path& path) {
    static std::mutex mapLock;
    // Keyed by full path, so stores of two program folders in one process
    // (tests, tools) never share a copy. Never destroyed: stores may be
    // globals themselves.
    static auto* files = new std::map<std::filesystem::path, std::unique_ptr<CSharedConfigFile>>;
    std::lock_guard<std::mutex> guard(mapLock);
    std::filesystem::path key = path.lexically_normal();
    auto it = files->find(key);
    if (it == files->end())
        it = files->emplace(key, std::make_unique<CSharedConfigFile>(key)).first;
    return *it->second;
}

bool CSharedConfigFile::Load(CXmlDoc& own, bool force, bool& reloaded, ForcedStamp forcedStamp) {
    std::filesystem::file_time_type stamp;
    {
        CLockGuard guard(m_lock);
        stamp = m_stamp;
        own.CopyFrom(m_shared);
    }
    // The stamp is the modification time read before the file is, so a
    // change that lands after this point is seen by the next load.
    std::error_code ec;
    std::filesystem::file_time_type modified = std::filesystem::last_write_time(m_path, ec);
    bool read = force || ec || stamp < modified;
    if (!read && own.IsWellFormed())
        return true;
    std::filesystem::file_time_type newStamp = stamp;
    if (!ec && !(force && forcedStamp == ForcedStamp::KeepOld))
        newStamp = modified;

    reloaded = true;
    std::string text;
    {
        CLockGuard guard(m_mutex);
        text = ReadFileText(m_path);
    }
    if (text.empty())
        return false;

    CLockGuard guard(m_lock);
    if (!m_shared.SetDoc(text))
        return false;
    own.CopyFrom(m_shared);
    m_stamp = newStamp;
    return true;
}

bool CSharedConfigFile::Save(CXmlDoc& own) {
    const std::string& text = own.GetDoc();
    if (text.empty())
        return false;
    bool written;
    {
        CLockGuard guard(m_mutex);
        written = WriteFileText(m_path, text, true);
    }
    if (written) {
        CLockGuard guard(m_lock);
        m_shared.CopyFrom(own);
    }
    return written;
}

CConfigEdit::CConfigEdit(const std::filesystem::path& file)
    : m_mutex(GetConfigMutex(file.filename().string())) {
    m_mutex.Lock();
}

CConfigEdit::~CConfigEdit() {
    m_mutex.Unlock();
}

CConfigFile::CConfigFile(std::string_view fileName)
    : m_shared(CSharedConfigFile::Get(GetProgramFolder() / fileName)) {}

bool CConfigFile::Load(bool force) {
    return m_shared.Load(m_doc, force, m_reloaded);
}

bool CConfigFile::Save() {
    return m_shared.Save(m_doc);
}
