#include "server/adminsvc/adminsessions.h"

#include <openssl/crypto.h>

#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "common/digests.h"
#include "common/processsettings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* FilePrefix = "sess_";

// First line (address|time) and second line (administrator) of a session file.
struct SessionFile {
    std::string first;
    std::string user;
};

bool ReadSession(const fs::path& file, SessionFile& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::getline(in, out.first);
    std::getline(in, out.user);
    for (std::string* line : {&out.first, &out.user})
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
    return true;
}

bool WriteSession(const fs::path& file, const SessionFile& session) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << session.first << '\n' << session.user << '\n';
    out.flush();
    return static_cast<bool>(out);
}

bool IsExpiredAt(const fs::path& file, std::time_t now) {
    SessionFile session;
    if (!ReadSession(file, session))
        return false;
    size_t bar = session.first.find('|');
    if (bar == std::string::npos)
        return false;
    std::time_t last = static_cast<std::time_t>(std::strtoll(session.first.c_str() + bar + 1, nullptr, 10));
    return now >= last + CAdminSessions::Lifetime;
}

// Purges expired sessions and finds the file of the key. The key is compared
// with each stored name in constant time and never joined to a path itself.
std::optional<fs::path> FindSession(const std::string& key) {
    const bool wellFormed = CAdminSessions::IsWellFormedKey(key);
    const std::time_t now = std::time(nullptr);
    std::optional<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(CAdminSessions::Folder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(FilePrefix, 0) != 0)
            continue;
        if (IsExpiredAt(it->path(), now)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
            continue;
        }
        std::string stored = name.substr(5);
        if (wellFormed && stored.size() == key.size() &&
            CRYPTO_memcmp(stored.data(), key.data(), key.size()) == 0)
            found = it->path();
    }
    return found;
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
    std::string key = RandomHex(16);
    std::error_code ec;
    fs::create_directories(Folder(), ec);
    SessionFile session{address + "|" + std::to_string(static_cast<long long>(std::time(nullptr))), userName};
    WriteSession(Folder() / (FilePrefix + key), session);
    return key;
}

bool CAdminSessions::Exists(const std::string& key) {
    return FindSession(key).has_value();
}

bool CAdminSessions::IsValid(const std::string& key, const std::string& address) {
    std::optional<fs::path> file = FindSession(key);
    SessionFile session;
    if (!file || !ReadSession(*file, session))
        return false;
    std::string first = session.first.substr(0, 30);
    return first.substr(0, first.find('|')) == address;
}

bool CAdminSessions::Touch(const std::string& key) {
    std::optional<fs::path> file = FindSession(key);
    SessionFile session;
    if (!file || !ReadSession(*file, session))
        return false;
    size_t bar = session.first.find('|');
    if (bar == std::string::npos)
        return false;
    session.first =
        session.first.substr(0, bar + 1) + std::to_string(static_cast<long long>(std::time(nullptr)));
    return WriteSession(*file, session);
}

bool CAdminSessions::Delete(const std::string& key) {
    std::optional<fs::path> file = FindSession(key);
    std::error_code ec;
    return file && fs::remove(*file, ec);
}

std::string CAdminSessions::GetUser(const std::string& key) {
    std::optional<fs::path> file = FindSession(key);
    SessionFile session;
    if (!file || !ReadSession(*file, session))
        return {};
    return session.user;
}

bool CAdminSessions::IsExpired(const fs::path& file) {
    return IsExpiredAt(file.has_parent_path() ? file : Folder() / file, std::time(nullptr));
}

void CAdminSessions::PurgeExpired() {
    FindSession({});
}
