// filter.cfg: the system's filter rules, shared by every store object of the
// process and written under the file's lock.
#pragma once

#include <vector>

#include "common/accounts/userinfo.h"
#include "common/configfile.h"

class CFilterConfig : public CConfigFile {
  public:
    // Loads the file (only when it changed since the shared copy was read).
    CFilterConfig();

    // The rules in evaluation order (ascending orderid). False only when the
    // document has no database root; no filter table gives an empty list.
    bool GetFilters(std::vector<FilterRule>& out);
};
