#include "admin/users/usersviews.h"

#include "admin/frame/features.h"
#include "admin/users/usergroupview.h"
#include "admin/users/userstrings.h"
#include "admin/users/userview.h"

void RegisterUserViews() {
    // The views of this folder register here, one line each.
    RegisterUserStrings();
    RegisterConnectedView(25, [](IViewConnection& c) { return std::make_unique<CUserGroupView>(&c); });
    RegisterConnectedView(26, [](IViewConnection& c) { return std::make_unique<CUserView>(&c); });
}
