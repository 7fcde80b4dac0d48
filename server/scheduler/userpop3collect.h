// The USER POP3 task: collects the outside POP3 mailboxes each account lists
// in its userinfo.dat straight into a folder of its own mailbox, within its
// quota and its domain's limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/accounts/userinfo.h"
#include "common/threads.h"
#include "server/scheduler/schedulerconfig.h"

void UserPop3Task(const ScheduleItem& item, const CStopToken& stop);

// The mailbox collected into, found from the stored account.
struct CollectionMailbox {
    std::string address;          // name@domain
    std::filesystem::path folder; // the mailbox folder
    int64_t quotaSize = 0;        // the account's limits for the usage file; 0 = none
    int64_t quotaCount = 0;
    bool spamCheck = false; // the account asks for the spam check
};

// Collects every enabled outside mailbox of one account. Each outside
// mailbox's lasterror changes in place; the caller writes them back.
// countLimit and sizeLimit: messages per outside mailbox and run, largest
// message in bytes; 0 = no limit.
void CollectMailboxAccounts(const CollectionMailbox& mailbox, std::vector<UserPop3Account>& accounts,
                            int64_t countLimit, int64_t sizeLimit, const CStopToken& stop);

// Puts the notice of a failing outside mailbox into the account's INBOX and
// counts it in the usage file. False when it could not be stored.
bool DeliverPop3ErrorNotice(const CollectionMailbox& mailbox, const std::string& text);

// The folder of the mailbox that receives collected mail: INBOX for an empty
// name, else an existing folder of the mailbox ("\" or "/" between levels;
// no "..", no hidden or absolute name, no link). nullopt when it is none.
std::optional<std::filesystem::path> CollectionTargetFolder(const std::filesystem::path& mailbox,
                                                            const std::string& mailfolder);
