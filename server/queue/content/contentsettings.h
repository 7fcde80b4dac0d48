// The rule lists of the content checks (system filter rules of filter.cfg,
// attachment patterns of antivirus.cfg), refreshed with the delivery settings.
#pragma once

#include <vector>

#include "common/accounts/userinfo.h"
#include "server/queue/content/antivirusconfig.h"

struct ContentCheckLists {
    std::vector<FilterRule> filterRules;
    std::vector<AttachmentFilter> attachmentFilters;
};

// Reads filter.cfg and antivirus.cfg (when changed) into the process-wide copy.
void LoadContentCheckLists();
ContentCheckLists GetContentCheckLists();
