#include "admin/domains/domainviews.h"

#include "admin/domains/adminaccountview.h"
#include "admin/domains/chgpasswdview.h"
#include "admin/domains/contactview.h"
#include "admin/domains/domaliasview.h"
#include "admin/domains/domainmanageview.h"
#include "admin/domains/domainsetview.h"
#include "admin/domains/domainstrings.h"
#include "admin/domains/groupstrings.h"
#include "admin/domains/groupview.h"
#include "admin/domains/pubmboxview.h"
#include "admin/frame/features.h"

void RegisterDomainViews() {
    RegisterDomainStrings();
    RegisterGroupStrings();
    RegisterConnectedView(22, [](IViewConnection& c) { return std::make_unique<CDomainSetView>(&c); });
    RegisterConnectedView(23, [](IViewConnection& c) { return std::make_unique<CDomainManageView>(&c); });
    RegisterConnectedView(24, [](IViewConnection& c) { return std::make_unique<CDomAliasView>(&c); });
    RegisterConnectedView(27, [](IViewConnection& c) { return std::make_unique<CGroupView>(&c); });
    RegisterPubMailboxView();
    RegisterAdministratorView();
    RegisterChgPasswdView();
    RegisterContactView();
    // Further views of this folder register here, one line each.
}
