// Store of userauth.cfg: mail accounts and user aliases.
//
// An address is name "@" domain, split at the first "@"; a bare name or an empty domain
// means the primary domain, whose accounts are stored with an empty domain. Names and
// domains are compared case-insensitively. Changing operations hold the file's lock from
// a fresh load to their save, so concurrent writers lose nothing.
#pragma once

#include "common/accounts/accountstore.h"

#include "common/xmldoc.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The longest full name an account keeps, in bytes (UTF-8): the admin service refuses a
// longer one rather than cut it.
inline constexpr std::size_t MaxFullNameLength = 128;

// One account. Texts are cut to their widths when read (in brackets); sizes, quotas,
// counters and times are 64-bit in memory.
struct UserRecord {
    std::string name;        // 64
    std::string domain;      // 64
    std::string password;    // 128, the stored form (or a new plain password to be encoded)
    int pwdencrypt = 0;      // 0 {md5}, 1 {sha1}, 2 {plain}, 3 {crypt}
    std::string fullname;    // 128
    std::string description; // 256
    int authtype = 0;        // 1 = NT-authenticated
    int accountstatus = 0;   // 0 = normal, else disabled
    int remotecontrol = 0;
    int sendcontrol = 0;
    int recvcontrol = 0;
    int allowalldomain = 0;
    std::string extdomainlist; // 512
    int64_t mailquota = 0;
    int warninglimit = 0;
    int64_t mailtotallimit = 0;
    int autoreplystatus = 0;
    int savecopy = 0;
    std::string forwardaddr; // 512
    int64_t lastvisittime = 0;
    int publicinfo = 0;
    std::string homeaddress;      // 256
    std::string homephone;        // 32
    std::string mobile;           // 32
    std::string organizationunit; // 128
    std::string jobtitle;         // 128
    std::string office;           // 128
    std::string officephone;      // 32
    int mailnotifystatus = 0;
    int64_t sendmaxmsgsize = 0;
    int64_t usedmailquota = 0;
    int64_t usedmailtotallimit = 0;
    int pop3control = 0;
    int imapcontrol = 0;
    int webmailcontrol = 0;
    int netstorecontrol = 0;
    int calendarcontrol = 0;
    int notebookcontrol = 0;
    int chgpassword = 0;
    int externalpop3 = 0;
    int spamassassin = 0;
    int publiccontact = 0;
    int modifyuserinfo = 0;
    int autoforward = 0;
    int autoreply = 0;
    int smsnotify = 0;
    int sendsms = 0;
    int64_t createtime = 0;
    int64_t expiretime = 0;
    std::string pwdquestion; // 256
    std::string pwdanswer;   // 64
    int64_t netstorequota = 0;
    int64_t netstoretotallimit = 0;
    int64_t usednetstorequota = 0;
    int64_t usednetstoretotallimit = 0;
};

struct UserAliasRecord {
    std::string aliasname;   // 64
    std::string domain;      // 64
    std::string realmailbox; // 128
    std::string description; // 128
};

// Results of AddUser and AddUserAlias.
enum AddAccountResult {
    AddAccountOk = 0,
    AddAccountFailed = 1,      // empty or unsafe name, no table, or the save failed
    AddAccountUserExists = 2,  // a user of that name and domain exists
    AddAccountAliasExists = 3, // a user alias of that name and domain exists
    AddAccountGroupExists = 4, // a mail group of that name and domain exists
};

class CUserAuthConfig : public CAccountStore {
  public:
    CUserAuthConfig();
    virtual ~CUserAuthConfig();

    // Users. GetUser reports the primary domain's name in out.domain for its accounts and
    // converts an older unprefixed password to its {md5} form (out keeps the old text).
    bool GetUser(const std::string& name, const std::string& domain, UserRecord& out);
    bool GetUserByAddress(const std::string& address, UserRecord& out);
    bool UserExists(const std::string& name, const std::string& domain);
    bool UserExistsByAddress(const std::string& address);
    // Records carry the stored domain text (empty for the primary domain).
    bool GetAllUsers(std::vector<UserRecord>& out);
    int AddUser(const UserRecord& record);
    bool ModifyUser(const UserRecord& record);
    bool ModifyUsers(const std::vector<UserRecord>& records);
    // Stores a password just checked against the stored form `stored` in the current
    // {crypt} form, unless the stored form has changed meanwhile.
    bool UpgradePassword(const std::string& name, const std::string& domain, const std::string& stored,
                         const std::string& password);
    // Removes the account, its user aliases and its group memberships; leaves its folder.
    bool DeleteUser(const std::string& name, const std::string& domain);
    bool ListUsers(std::string& out);
    bool GetUserItemXml(const std::string& address, std::string& out);
    bool ModifyUserFromXml(const std::string& address, const std::string& markup);

    // User aliases.
    bool GetUserAlias(const std::string& aliasName, const std::string& domain, UserAliasRecord& out);
    bool GetUserAliasByAddress(const std::string& address, UserAliasRecord& out);
    bool GetUserByAlias(const std::string& address, UserRecord& out);
    bool UserAliasExists(const std::string& aliasName, const std::string& domain);
    bool UserAliasExistsByAddress(const std::string& address);
    int AddUserAlias(const UserAliasRecord& record);
    bool ModifyUserAlias(const UserAliasRecord& record);
    bool DeleteUserAlias(const std::string& aliasName, const std::string& domain);
    // Edits only; the caller saves.
    bool DeleteAliasesOfMailbox(const std::string& mailbox);
    bool ListUserAliases(std::string& out);

    // Splits an address at its first "@"; without "@" the domain is empty.
    static void SplitAddress(const std::string& address, std::string& name, std::string& domain);

    static std::filesystem::path FilePath();

  private:
    bool EnterTable(const char* table);
    bool FindItem(const char* table, const char* nameKey, const std::string& name, const std::string& domain);
    void FillUser(UserRecord& out);
    // Writes the record's keys the item has, and adds the ones named in
    // added (and those always added) when it lacks them.
    void WriteUserKeys(const UserRecord& record, const std::vector<const char*>& added = {});
    bool ModifyUserLoaded(const UserRecord& record, const std::vector<const char*>& added = {});
};
