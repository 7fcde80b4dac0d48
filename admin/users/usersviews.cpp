#include "admin/users/usersviews.h"

#include "admin/frame/features.h"
#include "admin/users/useraliasview.h"
#include "admin/users/userimportexport.h"

void RegisterUserViews() {
    // The views of this folder register here, one line each.
    RegisterUserAliasStrings();
    RegisterUserImportStrings();
    RegisterConnectedView(28, [](IViewConnection& c) { return std::make_unique<CUserAliasView>(&c); });
}
