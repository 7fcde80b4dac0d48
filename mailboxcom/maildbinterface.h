#pragma once
// MailDBInterface of the Brantix module: mailbox, domain, alias, group and
// administrator changes for scripts, made directly in the server's files
// under their locks. Methods return 0 or a small failure code (texts for
// GetDBPath and GetFolderMsgCount); none throws.

#include <cstdint>
#include <string>
#include <vector>

#include "common/dispatch/classregistry.h"
#include "common/dispatch/dispatchobject.h"

struct UserRecord;

class CMailDBInterface : public CDispatchObject {
  public:
    const std::vector<DispMethod>& Methods() const override;
    const char* ModuleName() const override { return "Brantix"; }

    // Mailboxes.
    int AddUser(const std::string& user, const std::string& domain, const std::string& password);
    int DeleteUser(const std::string& user, const std::string& domain);
    int ChangePassword(const std::string& user, const std::string& domain, const std::string& oldPassword,
                       const std::string& newPassword);
    int Authenticate(const std::string& user, const std::string& domain, const std::string& password);
    int CheckUser(const std::string& user, const std::string& domain);
    int ModifyUser(const std::string& user, const std::string& domain, const std::string& fullName,
                   const std::string& description, const std::string& organizationUnit,
                   const std::string& office);
    int ModifyUserQuota(const std::string& user, const std::string& domain, std::int64_t mailQuota,
                        int mailTotalLimit, int warningLimit, std::int64_t netStoreQuota,
                        int netStoreTotalLimit);
    int ModifyUserRight(const std::string& user, const std::string& domain, std::int64_t expireTime, int pop3,
                        int imap, int webmail, int netStore, int calendar, int notebook, int externalPop3);
    int ModifyUserSendRecv(const std::string& user, const std::string& domain, int sendControl,
                           int recvControl, int allDomain, int specialDomain, const std::string& domainList);
    int ModifyUserStatus(const std::string& user, const std::string& domain, int status);

    // Domains.
    int AddDomain(const std::string& domain);
    int DeleteDomain(const std::string& domain);
    int ModifyDomainStorage(const std::string& domain, std::int64_t mailboxStorage, int mailboxTotal,
                            std::int64_t netStoreStorage, std::int64_t minMailboxQuota);
    int ModifyDomainRight(const std::string& domain, std::int64_t expireTime, int pop3, int imap, int webmail,
                          int netStore, int calendar, int notebook, int externalPop3);
    int ModifyDomainLimit(const std::string& domain, int signatureNum, int addressNum, int mailFilterNum,
                          int externalMailNum, std::int64_t maxPop3MailSize, int maxPop3MailTotal);
    int ModifyDomainSendRecv(const std::string& domain, int sendControl, int recvControl, int allDomain);
    int AddDomainAlias(const std::string& alias, const std::string& realDomain);
    int DeleteDomainAlias(const std::string& alias);

    // User aliases, groups, administrators.
    int AddUserAlias(const std::string& alias, const std::string& domain, const std::string& realMailbox);
    int DeleteUserAlias(const std::string& alias, const std::string& domain);
    int AddGroup(const std::string& name, const std::string& domain, const std::string& description,
                 const std::string& memberList, int right, const std::string& senderList);
    int ModifyGroup(const std::string& name, const std::string& domain, const std::string& description,
                    const std::string& memberList, int right, const std::string& senderList);
    int DeleteGroup(const std::string& name, const std::string& domain);
    int AddAdminUser(const std::string& user, const std::string& password, int userType,
                     const std::string& adminRange);
    int DeleteAdminUser(const std::string& user);

    // Counts; texts in the ANSI code page.
    std::string GetFolderMsgCount(const std::string& user, const std::string& domain,
                                  const std::string& password, const std::string& folders, int onlyNew);

    // The program folder: always ProgPath of the server's key, whatever the
    // script passes.
    void InitControl(const std::string& progPath);
    std::string GetDBPath();
};

const DispModuleInfo& BrantixModule();

// Shared checks of the methods.
bool IsValidUserName(std::string_view name);
// A valid name, and an empty (primary) or valid domain.
bool IsValidAccount(const std::string& user, const std::string& domain);
// The domain a method means: the argument, or the primary domain when empty.
std::string MailDomainOf(const std::string& domain);
// A password check of a mailbox, throttled per account.
bool CheckMailboxPassword(const UserRecord& record, const std::string& password);
// Splits at ";", cuts "@primary" off each piece and joins the pieces again.
std::string NormaliseAddressList(const std::string& list);
