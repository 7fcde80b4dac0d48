#include "admin/users/usersviews.h"

#include "admin/frame/features.h"

void RegisterUserViews() {
    // The views of this folder register here, one line each.
}
