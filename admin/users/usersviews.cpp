#include "admin/users/usersviews.h"

#include "admin/frame/features.h"
#include "admin/users/useraliasview.h"
#include "admin/users/usergroupview.h"
#include "admin/users/userimportexport.h"
#include "admin/users/userstrings.h"
#include "admin/users/userview.h"

void RegisterUserViews() {
    // The views of this folder register here, one line each.
    RegisterUserStrings();
    RegisterUserAliasStrings();
    RegisterUserImportStrings();
    RegisterConnectedView(25, [](IViewConnection& c) { return std::make_unique<CUserGroupView>(&c); });
    RegisterConnectedView(26, [](IViewConnection& c) { return std::make_unique<CUserView>(&c); });
    RegisterConnectedView(28, [](IViewConnection& c) { return std::make_unique<CUserAliasView>(&c); });
}
