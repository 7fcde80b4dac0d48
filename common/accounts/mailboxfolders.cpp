#include "common/accounts/mailboxfolders.h"

#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/xmldoc.h"

#include <cstdlib>
#include <ctime>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t VisitKeepSeconds = 604800; // seven days

std::uint32_t Now32() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// atoi of a timestamp, taken as an unsigned 32-bit time.
std::uint32_t ParseTimestamp(const std::string& text) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string MailboxFolderName(std::string_view user, std::string_view domain) {
    std::string name(user);
    if (!domain.empty() && !SameNoCase(domain, GetPrimaryDomain()))
        name += "@" + std::string(domain);
    return IsSafeName(name) ? name : std::string();
}

std::optional<fs::path> MailboxFolderPath(std::string_view user, std::string_view domain) {
    std::string name = MailboxFolderName(user, domain);
    if (name.empty())
        return std::nullopt;
    return SafeJoin(GetStoreFolder(), name);
}

bool CreateMailboxFolders(const fs::path& folder, bool withDefaultSubfolders) {
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        return false;
    if (!withDefaultSubfolders)
        return true;
    for (const char* name : DefaultMailboxFolders) {
        fs::create_directory(folder / name, ec);
        if (ec)
            return false;
    }
    return true;
}

bool MailboxFolderExists(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return false;
    std::string_view relative = name;
    while (!relative.empty() && (relative.front() == '/' || relative.front() == '\\'))
        relative.remove_prefix(1);
    return fs::exists(folder / relative, ec);
}

bool DeleteFolderContents(const fs::path& folder, bool keepTopLevelFiles, bool topLevel) {
    bool ok = true;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code statusError;
        fs::file_status status = fs::symlink_status(path, statusError);
        if (statusError) {
            ok = false;
            continue;
        }
        if (fs::is_directory(status)) {
            std::error_code permError;
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, permError);
            ok = DeleteFolderContents(path, keepTopLevelFiles, false) && ok;
            continue;
        }
        if (keepTopLevelFiles && topLevel)
            continue;
        // A file without write permission is read-only: it stays, and the caller hears of it.
        if (!fs::is_symlink(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
            ok = false;
            continue;
        }
        std::error_code removeError;
        if (!fs::remove(path, removeError))
            ok = false;
    }
    return ok && !ec;
}

CLastVisitLog::CLastVisitLog(std::string_view user, std::string_view domain)
    : m_doc(std::make_unique<CXmlDoc>()) {
    if (!user.empty()) {
        std::optional<fs::path> folder = MailboxFolderPath(user, domain);
        std::error_code ec;
        if (folder && fs::is_directory(*folder, ec)) {
            m_path = *folder / "lastvisit.dat";
            m_enabled = true;
        }
    }
    Load();
}

CLastVisitLog::~CLastVisitLog() {
    if (m_changed) {
        PruneOldVisits();
        Save();
    }
}

void CLastVisitLog::Load() {
    if (!m_enabled)
        return;
    m_doc->SetDoc(ReadFileText(m_path));
    m_doc->ResetPos();
    if (!m_doc->FindElem("database")) {
        // An unreadable log starts over.
        m_doc->SetDoc("");
        m_doc->AddElem("database");
        m_doc->AddChildElem("lastvisit");
    } else if (!m_doc->FindChildElem("lastvisit")) {
        m_doc->AddChildElem("lastvisit");
    }
}

bool CLastVisitLog::Save() {
    if (!m_enabled || m_doc->GetDoc().empty())
        return false;
    return WriteFileText(m_path, m_doc->GetDoc(), false);
}

// Leaves the cursor with `lastvisit` as the current element.
bool CLastVisitLog::FindVisitTable() {
    m_doc->ResetPos();
    if (!m_doc->FindElem("database") || !m_doc->IntoElem())
        return false;
    return m_doc->FindElem("lastvisit");
}

bool CLastVisitLog::AddVisit(std::string_view clientAddress, std::string_view action,
                             std::string_view service) {
    if (!m_enabled || !FindVisitTable())
        return false;
    m_doc->ResetChildPos();
    if (!m_doc->AddChildElem("item") || !m_doc->IntoElem())
        return false;
    m_doc->AddChildElem("timestamp", std::to_string(static_cast<std::int32_t>(Now32())));
    m_doc->AddChildElem("visitip", clientAddress);
    m_doc->AddChildElem("action", action);
    m_doc->AddChildElem("type", service);
    m_changed = true;
    return true;
}

std::uint32_t CLastVisitLog::GetLastVisitTime() {
    if (!m_enabled || !FindVisitTable())
        return 0;
    std::uint32_t latest = 0;
    m_doc->ResetChildPos();
    while (m_doc->FindChildElem("item")) {
        m_doc->IntoElem();
        if (m_doc->FindChildElem("timestamp"))
            latest = std::max(latest, ParseTimestamp(m_doc->GetChildData()));
        m_doc->OutOfElem();
    }
    return latest;
}

bool CLastVisitLog::PruneOldVisits() {
    if (!m_enabled || !FindVisitTable())
        return false;
    const std::uint32_t now = Now32();
    m_doc->ResetChildPos();
    while (m_doc->FindChildElem("item")) {
        m_doc->IntoElem();
        bool old = m_doc->FindChildElem("timestamp") &&
                   static_cast<std::uint32_t>(now - ParseTimestamp(m_doc->GetChildData())) > VisitKeepSeconds;
        m_doc->OutOfElem();
        if (old)
            m_doc->RemoveChildElem();
    }
    return true;
}
