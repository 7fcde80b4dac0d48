#pragma once

// The typed client of the admin protocol: one operation per server command, each building one
// request, sending it through SendAdminRequest and turning the reply into records and a result
// code. Reading operations append to the caller's list.

#include <string>
#include <vector>

#include "admin/client/adminrecords.h"

class CXmlDoc;

class CAdminClient {
  public:
    enum Result {
        Done = 0,
        Refused = 1,  // a changing operation's result was not "success"; a queue list was cut short
        BadReply = 2, // not a proper answer; a reading operation keeps the server's text
        NoReply = 3,  // nothing came back
        EmptyArgument = 4,
        DomainNotEmpty = 5,
        NameTaken = 6, // with the exist code: 2 account, 3 user alias, 4 group
    };

    const std::string& GetResultText() const { return m_resultText; }

    // Domains and domain aliases.
    int ListDomains(std::vector<DomainItem>& list);
    int ListDomainNames(std::vector<std::string>& list);
    int AddDomain(const DomainItem& item);
    int ModifyDomain(const DomainItem& item, bool makePrimary, bool oldEveryoneGroup);
    int DeleteDomain(const std::string& name);
    int RecalculateDomainStorage();
    int ListDomainAliases(std::vector<DomainAliasItem>& list);
    int AddDomainAlias(const DomainAliasItem& item);
    int DeleteDomainAlias(const std::string& alias);

    // Groups and memberships.
    int ListGroups(std::vector<GroupSummary>& list);
    int ListGroupDetails(std::vector<GroupItem>& list);
    int AddGroup(const GroupItem& item, int& existCode);
    int ModifyGroup(const GroupItem& item);
    int DeleteGroup(const std::string& name, const std::string& domain);
    int ListUserGroups(const std::string& user, const std::string& domain, std::vector<GroupSummary>& list);
    int AddGroupMember(const std::string& account, const GroupSummary& group);
    int RemoveGroupMember(const std::string& account, const GroupSummary& group);

    // Accounts and user aliases.
    int ListUsers(std::vector<UserItem>& list);
    int AddUser(const UserItem& item, int& existCode);
    int ModifyUser(const UserItem& item, bool sendCongratulation, uint64_t oldMailQuota,
                   uint64_t oldNetStoreQuota);
    // The same command with only what differs between the two records (and the account's
    // name and domain): every key left out keeps its stored value, so a change never writes
    // back usage counters, times or secrets it merely read. The password goes with its scheme.
    int ModifyUserChanges(const UserItem& before, const UserItem& after, bool sendCongratulation,
                          uint64_t oldMailQuota, uint64_t oldNetStoreQuota);
    int DeleteUser(const std::string& name, const std::string& domain, uint64_t oldMailQuota,
                   uint64_t oldNetStoreQuota);
    int ListUserAliases(std::vector<UserAliasItem>& list);
    int AddUserAlias(const UserAliasItem& item, int& existCode);
    int ModifyUserAlias(const UserAliasItem& item);
    int DeleteUserAlias(const std::string& alias, const std::string& domain);

    // Logs and queues. Contents are the reply's bytes, unconverted.
    int GetLogFiles(const std::string& fileName, std::string& content, std::string& backupList);
    int GetLogFile(const std::string& fileName, std::string& content);
    int ClearLogFile(const std::string& fileName);
    int DeleteLogFile(const std::string& fileName);
    int ListMailQueue(std::vector<QueueItem>& list);
    int GetQueuedMail(const std::string& mailId, std::string& content);
    int DeleteQueuedMail(const std::string& mailId);
    int ClearMailQueue();
    int ListVexoQueue(std::vector<VexoQueueItem>& list);
    int DeleteVexoQueueItem(const std::string& id);
    int ClearVexoQueue();

    // Statistics, primary domain, Windows accounts, language.
    int GetStatistics(bool flag, std::string& report);
    int GetMainDomain(std::string& domain);
    int ListNtUsers(const std::string& ntDomain, std::vector<UserItem>& list);
    int SetServerLanguage(const std::string& language);

    // The pattern every operation follows, public for the views' own requests.
    // A changing operation's reply: 0 "success", 1 another result, 2 no result, 3 no reply.
    static int JudgeChange(const std::string& reply);
    // A reading operation's reply: the doc is left inside "protocol" after the "result" check
    // (0), or the code; a refusal's text is kept as the result text.
    int OpenReading(const std::string& reply, CXmlDoc& doc);
    // The same, then into the list element.
    int OpenList(const std::string& reply, CXmlDoc& doc, const char* listElement);

  private:
    // An add whose "exist" answer carries the exist code; any other refusal is 1.
    int JudgeAdd(const std::string& reply, int& existCode);
    int ReadContent(const std::string& reply, std::string& content);

    std::string m_resultText;
};

// Decimal digits after optional blanks and sign; 0 for none or a negative value.
uint64_t ParseReplyNumber(const std::string& text);
