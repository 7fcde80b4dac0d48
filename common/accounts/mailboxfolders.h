#pragma once
// Mailbox folders under the mail store root and the per-mailbox visit log `lastvisit.dat`.

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class CXmlDoc;

// Subfolders every mailbox gets, in creation order.
inline constexpr std::array<const char*, 5> DefaultMailboxFolders = {"INBOX", "Sent", "Draft", "Trash",
                                                                     "Spam"};

// Name of an account's mailbox folder: the user name for the primary domain (any letter case,
// or an empty domain), else user "@" domain. Empty when the result is not a safe folder name.
std::string MailboxFolderName(std::string_view user, std::string_view domain);

// Mail store root joined with MailboxFolderName; nullopt for an unsafe name.
std::optional<std::filesystem::path> MailboxFolderPath(std::string_view user, std::string_view domain);

// Creates `folder` (its parent must exist) and, when asked, each missing default subfolder.
// False as soon as one creation fails; folders made before stay. error (may be null) gets why.
bool CreateMailboxFolders(const std::filesystem::path& folder, bool withDefaultSubfolders,
                          std::error_code* error = nullptr);

// False when `folder` does not exist; otherwise whether folder/name exists.
bool MailboxFolderExists(const std::filesystem::path& folder, std::string_view name);

// Deletes the files of a folder tree and keeps its folders. With keepTopLevelFiles the files
// directly in `folder` stay (the account's own files). Read-only subfolders are made writable
// first; a read-only file is not deleted and makes the result false.
bool DeleteFolderContents(const std::filesystem::path& folder, bool keepTopLevelFiles, bool topLevel = true);

// The log of login attempts of one mailbox. Read when first asked; the visits added are
// appended in place when it is destroyed, under an flock of the file, without rewriting what
// is there. Items older than seven days are dropped when a visit is written, at most once an
// hour per mailbox.
class CLastVisitLog {
  public:
    CLastVisitLog(std::string_view user, std::string_view domain);
    virtual ~CLastVisitLog();
    CLastVisitLog(const CLastVisitLog&) = delete;
    CLastVisitLog& operator=(const CLastVisitLog&) = delete;

    bool AddVisit(std::string_view clientAddress, std::string_view action, std::string_view service);
    // Largest timestamp of the log; 0 when there is none.
    std::uint32_t GetLastVisitTime();
    void Load();

    bool IsEnabled() const { return m_enabled; }
    const std::filesystem::path& GetPath() const { return m_path; }

    // The clock of timestamps and prune times; null restores time(). For tests.
    static void SetClock(std::time_t (*clock)());

  private:
    struct Visit {
        std::string timestamp, address, action, service;
    };

    bool FindVisitTable();
    void EnsureLoaded();
    // Appends m_added to the file; true when written.
    bool AppendVisits();

    std::filesystem::path m_path;
    bool m_enabled = false;
    bool m_loaded = false;
    std::vector<Visit> m_added;
    std::unique_ptr<CXmlDoc> m_doc;
};
