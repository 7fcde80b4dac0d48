// monitor.cfg: the mail monitoring rules (database/stakeout) and the mail
// signing rules (database/mailsign), "item" records each.
#pragma once

#include "common/configfile.h"

class CMonitorConfig : public CConfigFile {
  public:
    // Loads the file.
    CMonitorConfig();
};
