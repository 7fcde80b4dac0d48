#include "admin/settings/sysinfoview.h"

#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "common/xmldoc.h"

namespace {

struct InfoRow {
    const char* element;
    int stringId;
    int position;
};

constexpr InfoRow kRows[] = {
    {"memorytotal", 61521, 2},    {"memoryfree", 61522, 3},         {"systemdisktotal", 61523, 4},
    {"systemdiskfree", 61524, 5}, {"mailstoredisktotal", 61525, 6}, {"mailstorediskfree", 61526, 7},
};

} // namespace

CSystemSetupView::CSystemSetupView(IViewConnection* connection, QWidget* parent)
    : CKitView(connection, parent), m_list(new CKitReportList(2058, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->SetSortedInsertion(false);
    m_list->AddColumn(KitString(61518), 300);
    m_list->AddColumn(KitString(61519), 250);
}

void CSystemSetupView::Refresh() {
    CopyConnectionData();
    if (UserType() == -1)
        return;
    // The server refuses these figures to a domain administrator, whose list stays empty anyway.
    if (UserType() != 0) {
        m_list->ClearRows();
        return;
    }
    const std::string reply = SendAdminRequest(CAdminRequest(116, 15).Bare());
    if (KitReportGetReply(this, JudgeKitReply(reply)))
        ShowSystemInfo(reply);
}

void CSystemSetupView::ShowSystemInfo(const std::string& reply) {
    if (!m_connection || m_connection->GetUserType() == -1)
        return;
    m_list->ClearRows();
    if (m_connection->GetUserType() != 0)
        return;
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc))
        return;
    while (doc.FindChildElem()) {
        const std::string name = doc.GetChildTagName();
        for (const InfoRow& row : kRows) {
            if (name != row.element)
                continue;
            auto* item = new QTreeWidgetItem(
                QStringList{KitString(row.stringId), QString::fromStdString(doc.GetChildData())});
            m_list->insertTopLevelItem(std::min(row.position, m_list->RowCount()), item);
        }
    }
}
