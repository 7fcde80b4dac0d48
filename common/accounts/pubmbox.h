#pragma once
// Public mailboxes: the pubmbox.cfg store and the working list over it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/configfile.h"
#include "common/xmldoc.h"

struct PublicMailboxRecord {
    std::int64_t maxcount = 0; // most messages, 0 no limit
    std::int64_t maxsize = 0;  // most bytes, 0 no limit
    std::string name;          // also the folder name
    std::string readlist;
    std::string writelist;
    std::string allowlist;
};

struct PublicMailboxAccess {
    int right = -1; // 0 allowlist, 1 writelist, 2 readlist
    std::string name;
};

class CPubMBoxConfig : public CConfigFile {
  public:
    // Loads the file.
    CPubMBoxConfig();
};

// One object per admin command or IMAP listing. The constructor reads the
// list and makes the folders. Each changing command re-reads pubmbox.cfg and
// writes it back under the file's lock, so commands running at the same time
// keep each other's changes; a listing writes nothing.
class CPublicMailboxList {
  public:
    CPublicMailboxList();
    CPublicMailboxList(CXmlDoc* request, CXmlDoc* reply);
    ~CPublicMailboxList();
    CPublicMailboxList(const CPublicMailboxList&) = delete;
    CPublicMailboxList& operator=(const CPublicMailboxList&) = delete;

    void ListMailboxes();
    void AddMailbox();
    void ModifyMailbox();
    void DeleteMailbox();

    void GetUserMailboxes(const std::string& address, std::vector<PublicMailboxAccess>& out) const;
    bool MailboxExists(const std::string& name) const;
    static int GetAccessRight(const std::string& address, const std::string& allowlist,
                              const std::string& writelist, const std::string& readlist);

    const std::vector<PublicMailboxRecord>& Mailboxes() const { return m_list; }
    // Mailboxes whose folder could not be made while the list was read; they
    // stay configured, and the caller logs them.
    const std::vector<std::string>& FolderFailures() const { return m_folderFailures; }

    // Writes the list into pubmbox.cfg; false when it could not be saved
    // (also when the file has no database root).
    bool WriteConfig();

    static bool ParseMailboxItem(const std::string& markup, PublicMailboxRecord& record);
    std::string FormatList() const;

  private:
    void Init();
    PublicMailboxRecord* Find(const std::string& name);
    void ReadConfig(bool fresh);
    void LoadList(const std::string& markup);
    void ValidateFolders();
    bool EnsureMailboxFolder(const PublicMailboxRecord& record);
    bool CreateMailboxFolder(const PublicMailboxRecord& record);
    bool DeleteMailboxFiles(const std::string& name);
    bool CheckUsage(const PublicMailboxRecord& record);
    bool MailboxPath(const std::string& name, std::filesystem::path& folder,
                     std::filesystem::path& usageFile) const;
    bool ReadItem(PublicMailboxRecord& record);
    void Reply(const std::string& result);

    CXmlDoc* m_request = nullptr;
    CXmlDoc* m_reply = nullptr;
    std::filesystem::path m_root;
    std::filesystem::path m_indexPath;
    std::vector<PublicMailboxRecord> m_list;
    std::vector<std::string> m_folderFailures;
};
