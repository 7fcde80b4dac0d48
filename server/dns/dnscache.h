// dnscache.cfg: a file the administration can empty.
#pragma once

#include "common/configfile.h"

class CDnsCacheConfig : public CConfigFile {
  public:
    CDnsCacheConfig();
    // Removes every entry of database/dnslist and saves.
    bool Clear();
};
