#include "admin/settings/sysindexpages.h"

std::vector<KitIndexEntry> CSystemServiceView::Entries() const {
    const int type = m_connection ? m_connection->GetUserType() : -1;
    if (type == 0)
        return {{61222, 2},  {61224, 3},  {61225, 4},  {61226, 5},  {61246, 6},  {61227, 9},  {61230, 10},
                {62765, 14}, {62734, 15}, {61595, 16}, {62727, 17}, {61231, 18}, {61636, 19}, {61556, 20}};
    if (type < 0)
        return {};
    return {{61230, 10}, {62765, 14}, {61556, 20}};
}

std::vector<KitIndexEntry> CAdvanceSetupView::Entries() const {
    const int type = m_connection ? m_connection->GetUserType() : -1;
    if (type == 0)
        return {{61248, 11}, {61247, 12}, {61353, 13}};
    return {{61247, 12}, {61353, 13}};
}
