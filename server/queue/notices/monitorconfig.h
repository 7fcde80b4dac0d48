// monitor.cfg: the mail monitoring rules (database/stakeout) and the mail
// signing rules (database/mailsign), "item" records each, and the
// process-wide copy of both lists that the queue passes read.
#pragma once

#include <string>
#include <vector>

#include "common/configfile.h"

// Mail sent or received by a monitored address is copied to managers.
struct MonitorRule {
    std::string name;
    std::vector<std::string> monitored;       // address patterns
    std::vector<std::string> sendManagers;    // get copies of mail the address sends
    std::vector<std::string> receiveManagers; // get copies of mail the address receives
};

// Mail sent by a listed address waits until a manager of its side accepts it.
struct MailSignRule {
    std::string name;
    std::vector<std::string> needSign;       // address patterns
    std::vector<std::string> remoteManagers; // decide for remote recipients
    std::vector<std::string> localManagers;  // decide for local recipients
};

class CMonitorConfig : public CConfigFile {
  public:
    // Loads the file (only when it changed since the shared copy was read).
    CMonitorConfig();

    // In file order. False only when the document has no database root; an
    // older stakeout table without items gives one rule "oldmonitor".
    bool GetMonitorRules(std::vector<MonitorRule>& out);
    bool GetMailSignRules(std::vector<MailSignRule>& out);
};

struct WatchRules {
    std::vector<MonitorRule> monitor;
    std::vector<MailSignRule> mailSign;
};
// Reads monitor.cfg (when changed) into the process-wide copy.
void LoadWatchRules();
WatchRules GetWatchRules();
