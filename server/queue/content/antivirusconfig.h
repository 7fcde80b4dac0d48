// antivirus.cfg: the attachment filter's patterns (and the scanner tables
// the administration tool keeps there whole).
#pragma once

#include <string>
#include <vector>

#include "common/configfile.h"

struct AttachmentFilter {
    int enable = 0;
    int filtertype = 0;      // 0 file names, anything else content types
    std::string pattern;     // 32, wildcard, compared ignoring case
    std::string description; // 64
};

class CAntivirusConfig : public CConfigFile {
  public:
    // Loads the file (only when it changed since the shared copy was read).
    CAntivirusConfig();

    // The patterns in file order. False only when the document has no
    // database root.
    bool GetAttachmentFilters(std::vector<AttachmentFilter>& out);
};
