#include "server/queue/content/contentsettings.h"

#include <mutex>

#include "server/queue/content/filterconfig.h"

namespace {
std::mutex ListsLock;
ContentCheckLists Lists;
} // namespace

void LoadContentCheckLists() {
    ContentCheckLists fresh;
    CFilterConfig().GetFilters(fresh.filterRules);
    CAntivirusConfig().GetAttachmentFilters(fresh.attachmentFilters);
    std::lock_guard guard(ListsLock);
    Lists = std::move(fresh);
}

ContentCheckLists GetContentCheckLists() {
    std::lock_guard guard(ListsLock);
    return Lists;
}
