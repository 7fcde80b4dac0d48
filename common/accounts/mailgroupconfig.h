#pragma once

#include "common/accounts/accountstore.h"
// mailgroup.cfg: the mail groups of every domain.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/xmldoc.h"

struct MailGroupRecord {
    std::string name;        // at most 64 characters
    std::string domain;      // at most 64 characters; empty means the primary domain
    std::string description; // at most 128 characters
    int sendmailright = 0;   // 0 anyone, 1 members, other: sendmailmember
    std::string memberlist;  // addresses joined by ";"
    std::string sendmailmember;
    std::string managerlist;
    int visibleright = 0;
    int sendervisible = 0;
};

class CMailGroupConfig : public CAccountStore {
  public:
    // AddGroup results.
    enum { AddOk = 0, AddFailed = 1, AddUserExists = 2, AddAliasExists = 3, AddGroupExists = 4 };

    CMailGroupConfig();
    virtual ~CMailGroupConfig();


    bool GroupExists(const std::string& name, const std::string& domain);
    bool GroupExistsByAddress(const std::string& address);
    bool GetGroup(const std::string& name, const std::string& domain, MailGroupRecord& out);
    bool GetGroupByAddress(const std::string& address, MailGroupRecord& out);

    int AddGroup(const MailGroupRecord& record);
    bool ModifyGroup(const MailGroupRecord& record);
    bool DeleteGroup(const std::string& name, const std::string& domain);
    bool ListGroups(std::string& out);

    bool AddGroupMember(const std::string& groupName, const std::string& groupDomain,
                        const std::string& address);
    bool DeleteGroupMember(const std::string& groupName, const std::string& groupDomain,
                           const std::string& address);
    bool RemoveFromAllGroups(const std::string& address);

    static bool AddListEntry(const std::string& address, std::string& list);
    static bool RemoveListEntry(const std::string& address, std::string& list);

  private:
    bool EnterGroupTable();
    bool FindItem(const std::string& name, const std::string& domain);
    bool ChangeMember(const std::string& groupName, const std::string& groupDomain,
                      const std::string& address, bool add);

};
