#include "admin/users/usergroupview.h"

CUserGroupView::CUserGroupView(IViewConnection* connection, QWidget* parent)
    : CKitIndexPage(connection, 1087, {}, parent) {}

std::vector<KitIndexEntry> CUserGroupView::Entries() const {
    const int type = m_connection ? m_connection->GetUserType() : -1;
    if (type < 0)
        return {};
    std::vector<KitIndexEntry> entries = {{61233, 26}, {61234, 27}, {61235, 28}};
    if (type == 0)
        entries.push_back({62754, 29});
    return entries;
}
