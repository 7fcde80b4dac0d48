// syspop3.cfg: the ids of the messages already collected from each outside
// POP3 account that keeps its messages, so none is collected twice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/configfile.h"
#include "server/scheduler/gatewayconfig.h"

class CSysPop3Config : public CConfigFile {
  public:
    CSysPop3Config();
    // The ids remembered for this user and host (exact match). An account
    // not known here yet takes over the ids older versions kept in its
    // gateway.cfg item and gets its item here. False when neither file
    // knows the account.
    bool GetCollectedIds(const std::string& user, const std::string& host, std::vector<CollectedId>& ids);
    // Replaces the ids of an existing item (entries with an empty id are
    // skipped) on a fresh copy of the file under its lock, so concurrent
    // runs for other accounts keep theirs. False when there is no item.
    bool SetCollectedIds(const std::string& user, const std::string& host,
                         const std::vector<CollectedId>& ids);
    // Calls change with the ids of every item, under the file's lock, and
    // saves the items it changed (it returns true for those).
    bool ChangeEveryItem(const std::function<bool(std::vector<CollectedId>& ids)>& change);
};
