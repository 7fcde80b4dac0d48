// Store of domain.cfg: hosted domains and domain aliases.
//
// Each caller makes its own CDomainConfig for one operation or a short series; the
// process-wide parsed copy of the file makes that cheap. Changing operations hold the
// file's lock from a fresh load to their save, so concurrent writers lose nothing.
#pragma once

#include "common/accounts/accountstore.h"
#include "common/accounts/recordfields.h"

#include "common/xmldoc.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// One domain item. Texts are cut to their widths when read (in brackets); sizes,
// quotas and counters are 64-bit in memory.
struct DomainRecord {
    std::string domain;      // 64
    int type = 0;            // 1 = primary domain
    std::string description; // 128
    int pwdencrypt = 0;
    std::string ntauthdomain; // 128
    int allowforward = 0;
    std::string defaultmailbox; // 64
    int signaturenum = 0;
    int externalmailnum = 0;
    int64_t maxpop3mailsize = 0;
    int64_t maxpop3mailtotal = 0;
    std::string adminmailbox;     // 128
    std::string directlyvisiturl; // 128
    std::string directlyvisitip;  // 64
    int64_t maxmailboxquota = 0;
    int64_t minmailboxquota = 0;
    int64_t maxmailboxmailnum = 0;
    int defaultwarninglimit = 0;
    int allowregister = 0;
    int adminconfirm = 0;
    int sendnotifymail = 0;
    int64_t mailboxstorage = 0; // kilobytes
    int64_t mailboxtotal = 0;
    int64_t usedmailboxstorage = 0; // kilobytes
    int64_t usedmailboxtotal = 0;
    int publicuserinfo = 0;
    int pubuserinfobyself = 0;
    int pubuserinfoaccess = 0;
    int addressnum = 0;
    int everyonegroup = 0;
    int mailfilternum = 0;
    int sendcontrol = 0;
    int recvcontrol = 0;
    int allowalldomain = 0;
    std::string extdomainlist; // 512
    int pop3control = 0;
    int imapcontrol = 0;
    int webmailcontrol = 0;
    int netstorecontrol = 0;
    int calendarcontrol = 0;
    int notebookcontrol = 0;
    int externalpop3 = 0;
    int chgpassword = 0;
    int publiccontact = 0;
    int modifyuserinfo = 0;
    int autoforward = 0;
    int autoreply = 0;
    int smsnotify = 0;
    int sendsms = 0;
    int64_t expiretime = 0;
    int64_t netstorequota = 0;
    int64_t netstoretotallimit = 0;
    int64_t netstorestorage = 0;     // kilobytes
    int64_t usednetstorestorage = 0; // kilobytes
};

// Every key of a domain item, in the order a new item is written.
std::span<const recordfields::Field<DomainRecord>> DomainRecordFields();

struct DomainAliasRecord {
    std::string aliasdomain; // 64
    std::string realdomain;  // 64
};

class CDomainConfig : public CAccountStore {
  public:
    CDomainConfig();
    virtual ~CDomainConfig();

    bool DomainExists(const std::string& name);
    bool GetDomain(const std::string& name, DomainRecord& out);
    bool NtDomainExists(const std::string& ntDomain);
    bool GetDomainByNtDomain(const std::string& ntDomain, DomainRecord& out);
    std::string GetPrimaryDomain();
    bool GetAllDomains(std::vector<DomainRecord>& out);
    int GetDomainCount();
    bool ListDomains(std::string& out);

    // A refused or failed change leaves file and shared copy untouched. The first domain
    // of an empty store becomes the primary domain; the process-wide primary domain name
    // is set only after the save succeeded.
    bool AddDomain(const DomainRecord& record);
    // With renamePrimary, the primary domain takes record.domain as its new name and the
    // aliases follow; the caller then sets the process-wide primary domain name.
    bool ModifyDomain(const DomainRecord& record, bool renamePrimary);
    bool ModifyDomains(const std::vector<DomainRecord>& records);
    bool DeleteDomain(const std::string& name);
    bool IsDomainEmpty(const std::string& name);

    bool DomainAliasExists(const std::string& alias);
    bool GetDomainAlias(const std::string& alias, DomainAliasRecord& out);
    bool GetDomainByAlias(const std::string& alias, DomainRecord& out);
    bool GetAliasesOfDomain(const std::string& domain, std::vector<std::string>& out);
    bool GetAllDomainAliases(std::vector<DomainAliasRecord>& out);
    bool ListDomainAliases(std::string& out);
    bool AddDomainAlias(const DomainAliasRecord& record);
    bool DeleteDomainAlias(const std::string& alias, bool save);
    // Edits only: aliases whose realdomain is spelled exactly oldName get record.domain.
    bool RenameAliasTargets(const std::string& oldName, const DomainRecord& record);

    static std::filesystem::path FilePath();

  private:
    bool EnterTable(const char* table);
    bool FindItem(const char* table, const char* key, const std::string& value);
    void FillRecord(DomainRecord& out);
    void WriteItemKeys(const DomainRecord& record, bool rename);
    bool ModifyLoaded(const DomainRecord& record, bool renamePrimary);
    bool ModifyDomainsLoaded(const std::vector<DomainRecord>& records);
};
