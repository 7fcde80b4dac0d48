#include "admin/domains/domainviews.h"

#include "admin/domains/domaliasview.h"
#include "admin/domains/domainmanageview.h"
#include "admin/domains/domainsetview.h"
#include "admin/domains/domainstrings.h"
#include "admin/frame/features.h"

void RegisterDomainViews() {
    RegisterDomainStrings();
    RegisterConnectedView(22, [](IViewConnection& c) { return std::make_unique<CDomainSetView>(&c); });
    RegisterConnectedView(23, [](IViewConnection& c) { return std::make_unique<CDomainManageView>(&c); });
    RegisterConnectedView(24, [](IViewConnection& c) { return std::make_unique<CDomAliasView>(&c); });
    // Further views of this folder register here, one line each.
}
