// The SYSTEM POP3 task: collects the outside POP3 accounts of gateway.cfg
// into the mail queue, to a fixed address or to the local recipients named
// in each message's header.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/threads.h"
#include "server/scheduler/gatewayconfig.h"
#include "server/scheduler/schedulerconfig.h"

class CDomainConfig;
class CUserAuthConfig;
class CMailGroupConfig;

void SystemPop3Task(const ScheduleItem& item, const CStopToken& stop);

// The stores a run checks header recipients against.
struct LocalDirectory {
    std::string primaryDomain;
    CDomainConfig& domains;
    CUserAuthConfig& users;
    CMailGroupConfig& groups;
};

// The recipients of one collected message: the account's fixed address, or
// the local users, aliases and groups its header names (an address of a
// domain that forwards everything is kept as it is; foreign addresses are
// dropped), with the error address added as the account says. values holds
// the header values by lower-case field name; userFields are the account's
// own field names.
std::vector<std::string> ChooseCollectedRecipients(const Pop3CollectorAccount& account,
                                                   const std::map<std::string, std::string>& values,
                                                   const std::vector<std::string>& userFields,
                                                   LocalDirectory& directory);

// Queues a fetched message (wire form through its terminating line) for the
// recipients, from sender ("" for the null sender). "Delivered-To:" lines of
// its header become "Delivered-Resent-To:". beforePublish is called with the
// queue id once the entry is written but not yet published (its status file
// under a temporary name); when it returns false the entry is removed. True
// once the entry is published.
bool QueueCollectedMessage(const std::filesystem::path& queueRoot, const std::string& text,
                           const std::string& sender, const std::vector<std::string>& recipients,
                           std::string& queueId,
                           const std::function<bool(const std::string& queueId)>& beforePublish = {});

// Settles the ids recorded with the queue entry their message was being
// stored as, left by a run that was cut off: an entry still unpublished is
// forgotten (the message is fetched again), any other counts as stored.
// True when the list changed.
bool SettlePendingIds(std::vector<CollectedId>& ids, const std::filesystem::path& queueRoot);
// The same for every account of syspop3.cfg. Called at start-up before the
// queue starts, whose clean-up removes unpublished entries.
void SettleInterruptedCollections();
