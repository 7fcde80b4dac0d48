#include "server/adminsvc/adminsessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "common/digests.h"
#include "common/processsettings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* FilePrefix = "sess_";
// A first line without "|" names no time: such a session never expires.
constexpr std::time_t NoTime = -1;

struct Session {
    std::string key;
    std::string address;
    std::time_t lastUse = NoTime;
    std::string user;
};

// The sessions of the current program folder, read from their files once and
// then kept in memory; every change is written through to its file. Indexed
// by a digest of the key, so that a lookup never compares the key itself.
struct SessionIndex {
    std::mutex lock;
    fs::path folder;
    bool loaded = false;
    std::map<std::string, Session> byDigest;
};

SessionIndex& Index() {
    static SessionIndex index;
    return index;
}

std::string DigestOf(const std::string& key) {
    return Sha1Hex("admin session key " + key);
}

// Splits a first line "address|time" as the files hold it.
void ParseFirstLine(const std::string& line, Session& session) {
    size_t bar = line.find('|');
    if (bar == std::string::npos) {
        session.address = line;
        session.lastUse = NoTime;
        return;
    }
    session.address = line.substr(0, bar);
    session.lastUse = static_cast<std::time_t>(std::strtoll(line.c_str() + bar + 1, nullptr, 10));
}

bool ReadSessionFile(const fs::path& file, Session& session) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string first, user;
    std::getline(in, first);
    std::getline(in, user);
    for (std::string* line : {&first, &user})
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
    ParseFirstLine(first, session);
    session.user = user;
    return true;
}

// The folder is private to the server, and so is each file in it.
void MakeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

bool WriteSessionFile(const fs::path& folder, const Session& session) {
    std::string text = session.address;
    if (session.lastUse != NoTime)
        text += "|" + std::to_string(static_cast<long long>(session.lastUse));
    text += "\n" + session.user + "\n";
    const fs::path file = folder / (FilePrefix + session.key);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

bool IsExpiredAt(const Session& session, std::time_t now) {
    return session.lastUse != NoTime && now >= session.lastUse + CAdminSessions::Lifetime;
}

// Loads the folder's sessions when the index holds another folder's (or
// none); the caller holds the index lock.
void LoadLocked(SessionIndex& index) {
    const fs::path folder = CAdminSessions::Folder();
    if (index.loaded && index.folder == folder)
        return;
    index.byDigest.clear();
    index.folder = folder;
    index.loaded = true;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    MakeFolder(folder);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(FilePrefix, 0) != 0 || !CAdminSessions::IsWellFormedKey(name.substr(5)))
            continue;
        std::error_code linkError;
        if (!it->is_regular_file(linkError) || it->is_symlink(linkError))
            continue;
        Session session;
        session.key = name.substr(5);
        if (!ReadSessionFile(it->path(), session))
            continue;
        fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        linkError);
        index.byDigest[DigestOf(session.key)] = std::move(session);
    }
}

void PurgeLocked(SessionIndex& index, std::time_t now) {
    for (auto it = index.byDigest.begin(); it != index.byDigest.end();) {
        if (IsExpiredAt(it->second, now)) {
            std::error_code ignored;
            fs::remove(index.folder / (FilePrefix + it->second.key), ignored);
            it = index.byDigest.erase(it);
        } else {
            ++it;
        }
    }
}

// The living session of the key, null when none; purges expired ones first.
Session* FindLocked(SessionIndex& index, const std::string& key) {
    LoadLocked(index);
    PurgeLocked(index, std::time(nullptr));
    if (!CAdminSessions::IsWellFormedKey(key))
        return nullptr;
    auto it = index.byDigest.find(DigestOf(key));
    return it == index.byDigest.end() ? nullptr : &it->second;
}

} // namespace

fs::path CAdminSessions::Folder() {
    return GetProgramFolder() / "sessions";
}

bool CAdminSessions::IsWellFormedKey(const std::string& key) {
    if (key.size() != 32)
        return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string CAdminSessions::LogTag(const std::string& key) {
    return Sha1Hex("admin session " + key).substr(0, 8);
}

std::string CAdminSessions::Create(const std::string& userName, const std::string& address) {
    SessionIndex& index = Index();
    std::lock_guard hold(index.lock);
    LoadLocked(index);
    Session session{RandomHex(16), address, std::time(nullptr), userName};
    MakeFolder(index.folder);
    WriteSessionFile(index.folder, session);
    std::string key = session.key;
    index.byDigest[DigestOf(key)] = std::move(session);
    return key;
}

bool CAdminSessions::Exists(const std::string& key) {
    SessionIndex& index = Index();
    std::lock_guard hold(index.lock);
    return FindLocked(index, key) != nullptr;
}

bool CAdminSessions::IsValid(const std::string& key, const std::string& address) {
    SessionIndex& index = Index();
    std::lock_guard hold(index.lock);
    const Session* session = FindLocked(index, key);
    return session && session->address == address;
}

bool CAdminSessions::Touch(const std::string& key) {
    SessionIndex& index = Index();
    std::lock_guard hold(index.lock);
    Session* session = FindLocked(index, key);
    if (!session || session->lastUse == NoTime)
        return false;
    session->lastUse = std::time(nullptr);
    return WriteSessionFile(index.folder, *session);
}

bool CAdminSessions::Delete(const std::string& key) {
    SessionIndex& index = Index();
    std::lock_guard hold(index.lock);
    Session* session = FindLocked(index, key);
    if (!session)
        return false;
    std::error_code ec;
    bool removed = fs::remove(index.folder / (FilePrefix + session->key), ec);
    index.byDigest.erase(DigestOf(key));
    return removed;
}

std::string CAdminSessions::GetUser(const std::string& key) {
    SessionIndex& index = Index();
    std::lock_guard hold(index.lock);
    const Session* session = FindLocked(index, key);
    return session ? session->user : std::string();
}
