#include "common/accounts/mailboxfolders.h"

#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/xmldoc.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t VisitKeepSeconds = 604800; // seven days

// Every clock read of the visit log goes through here, so tests can move time.
std::time_t (*VisitClock)() = nullptr;

std::uint32_t Now32() {
    return static_cast<std::uint32_t>(VisitClock ? VisitClock() : std::time(nullptr));
}

// atoi of a timestamp, taken as an unsigned 32-bit time.
std::uint32_t ParseTimestamp(const std::string& text) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

constexpr std::int64_t PruneIntervalSeconds = 3600;

// Parses a visit log's text; a text without `database` or `lastvisit` gets them.
void ParseVisitLog(CXmlDoc& doc, const std::string& text) {
    doc.SetDoc(text);
    doc.ResetPos();
    if (!doc.FindElem("database")) {
        // An unreadable log starts over.
        doc.SetDoc("");
        doc.AddElem("database");
        doc.AddChildElem("lastvisit");
    } else if (!doc.FindChildElem("lastvisit")) {
        doc.AddChildElem("lastvisit");
    }
}

// Leaves the cursor with `lastvisit` as the current element.
bool FindTable(CXmlDoc& doc) {
    doc.ResetPos();
    if (!doc.FindElem("database") || !doc.IntoElem())
        return false;
    return doc.FindElem("lastvisit");
}

// Appends one item after the last of `lastvisit`, the current element.
template <typename V> bool AddVisitItem(CXmlDoc& doc, const V& visit) {
    doc.ResetChildPos();
    if (!doc.AddChildElem("item") || !doc.IntoElem())
        return false;
    doc.AddChildElem("timestamp", visit.timestamp);
    doc.AddChildElem("visitip", visit.address);
    doc.AddChildElem("action", visit.action);
    doc.AddChildElem("type", visit.service);
    doc.OutOfElem();
    return true;
}

// Drops the items of `lastvisit`, the current element, older than seven days.
void PruneVisitTable(CXmlDoc& doc) {
    const std::uint32_t now = Now32();
    doc.ResetChildPos();
    while (doc.FindChildElem("item")) {
        doc.IntoElem();
        bool old = doc.FindChildElem("timestamp") &&
                   static_cast<std::uint32_t>(now - ParseTimestamp(doc.GetChildData())) > VisitKeepSeconds;
        doc.OutOfElem();
        if (old)
            doc.RemoveChildElem();
    }
}

// Whether the log at `path` is due for pruning; when it is, the next turn is an hour away.
bool TakePruneTurn(const fs::path& path) {
    static std::mutex lock;
    static std::unordered_map<std::string, std::int64_t> lastPruned;
    const std::int64_t now = static_cast<std::int64_t>(VisitClock ? VisitClock() : std::time(nullptr));
    std::lock_guard<std::mutex> guard(lock);
    auto [it, added] = lastPruned.try_emplace(path.string(), now);
    if (added || now - it->second >= PruneIntervalSeconds || now < it->second) {
        it->second = now;
        return true;
    }
    return false;
}

// The visit log opened and flock()ed. A writer that replaces the file (a prune) does so under
// the lock of the old one, so a lock taken on a file no longer at the path is taken again.
class CVisitFileLock {
  public:
    explicit CVisitFileLock(const fs::path& path) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (m_fd < 0)
                return;
            struct stat opened {
            }, current{};
            if (::flock(m_fd, LOCK_EX) == 0 && ::fstat(m_fd, &opened) == 0 &&
                ::stat(path.c_str(), &current) == 0 && opened.st_ino == current.st_ino &&
                opened.st_dev == current.st_dev) {
                m_size = static_cast<std::uint64_t>(opened.st_size);
                return;
            }
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CVisitFileLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CVisitFileLock(const CVisitFileLock&) = delete;
    CVisitFileLock& operator=(const CVisitFileLock&) = delete;

    bool IsLocked() const { return m_fd >= 0; }
    std::uint64_t Size() const { return m_size; }

    bool EndsWith(std::string_view tail) const {
        if (m_size < tail.size())
            return false;
        std::string end(tail.size(), '\0');
        return ReadAt(m_size - tail.size(), end) && end == tail;
    }

    std::string ReadAll() const {
        std::string text(m_size, '\0');
        return ReadAt(0, text) ? text : std::string();
    }

    // Writes `text` at `offset`; whatever lay beyond the written end goes.
    bool WriteAt(std::uint64_t offset, std::string_view text) const {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n =
                ::pwrite(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return ::ftruncate(m_fd, static_cast<off_t>(offset + text.size())) == 0;
    }

  private:
    bool ReadAt(std::uint64_t offset, std::string& into) const {
        size_t done = 0;
        while (done < into.size()) {
            ssize_t n =
                ::pread(m_fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd = -1;
    std::uint64_t m_size = 0;
};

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

bool CreateMailboxFolders(const fs::path& folder, bool withDefaultSubfolders, std::error_code* error) {
    std::error_code ec;
    auto failed = [&](std::error_code why) {
        if (error)
            *error = why;
        return false;
    };
    fs::create_directory(folder, ec);
    if (ec)
        return failed(ec);
    if (!fs::is_directory(folder, ec))
        return failed(ec ? ec : std::make_error_code(std::errc::not_a_directory));
    if (!withDefaultSubfolders)
        return true;
    for (const char* name : DefaultMailboxFolders) {
        fs::create_directory(folder / name, ec);
        if (ec)
            return failed(ec);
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
}

CLastVisitLog::~CLastVisitLog() {
    if (!m_added.empty())
        AppendVisits();
}

void CLastVisitLog::SetClock(std::time_t (*clock)()) {
    VisitClock = clock;
}

void CLastVisitLog::Load() {
    if (!m_enabled)
        return;
    m_loaded = true;
    ParseVisitLog(*m_doc, ReadFileText(m_path));
}

void CLastVisitLog::EnsureLoaded() {
    if (!m_loaded)
        Load();
}

// Leaves the cursor with `lastvisit` as the current element.
bool CLastVisitLog::FindVisitTable() {
    EnsureLoaded();
    m_doc->ResetPos();
    if (!m_doc->FindElem("database") || !m_doc->IntoElem())
        return false;
    return m_doc->FindElem("lastvisit");
}

bool CLastVisitLog::AddVisit(std::string_view clientAddress, std::string_view action,
                             std::string_view service) {
    if (!m_enabled)
        return false;
    Visit visit{std::to_string(static_cast<std::int32_t>(Now32())), std::string(clientAddress),
                std::string(action), std::string(service)};
    // A log already read sees its own visit; the file gets it at destruction.
    if (m_loaded && !(FindVisitTable() && AddVisitItem(*m_doc, visit)))
        return false;
    m_added.push_back(std::move(visit));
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

bool CLastVisitLog::AppendVisits() {
    CVisitFileLock lock(m_path);
    if (!lock.IsLocked())
        return false;
    const bool pruneDue = TakePruneTurn(m_path);
    // The text a new log with just these visits would have: its items and closing tags are
    // what an append writes.
    CXmlDoc fresh;
    ParseVisitLog(fresh, "");
    for (const Visit& visit : m_added)
        if (!FindTable(fresh) || !AddVisitItem(fresh, visit))
            return false;
    const std::string& freshText = fresh.GetDoc();
    const size_t itemsStart = freshText.find("<item>");
    const size_t tailStart = freshText.rfind("</lastvisit>");
    if (itemsStart == std::string::npos || tailStart == std::string::npos || tailStart < itemsStart)
        return false;
    const std::string_view tail = std::string_view(freshText).substr(tailStart);
    const std::string_view items = std::string_view(freshText).substr(itemsStart, tailStart - itemsStart);

    if (!pruneDue) {
        if (lock.Size() == 0)
            return lock.WriteAt(0, freshText);
        // The usual case: the file ends as this system writes it; the items go in before its
        // closing tags.
        if (lock.EndsWith(tail))
            return lock.WriteAt(lock.Size() - tail.size(), std::string(items) + std::string(tail));
    }
    // Time to prune, or a file in another layout (or unreadable): read, change and write the
    // whole log, as a fresh file replacing the old one.
    CXmlDoc doc;
    ParseVisitLog(doc, lock.ReadAll());
    for (const Visit& visit : m_added)
        if (!FindTable(doc) || !AddVisitItem(doc, visit))
            return false;
    if (pruneDue)
        PruneVisitTable(doc);
    return WriteFileText(m_path, doc.GetDoc(), false);
}
