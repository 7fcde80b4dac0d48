#include "admin/mailsettings/mailruleview.h"

#include <QHeaderView>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/mailruledlg.h"
#include "admin/mailsettings/mailtexts.h"
#include "common/xmldoc.h"

namespace {

KitSortState g_sort;
constexpr int kShownListLength = 256;

} // namespace

CMailRuleView::CMailRuleView(const MailRuleKind& kind, IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, kind.listId, parent), m_kind(kind) {
    for (int column = 0; column < 4; ++column)
        AddColumn(kind.columns[column], column == 0 ? 150 : 250);
    List()->header()->setSectionsClickable(false);
    AddButton(kind.addId, KitText::Add, AddRole);
    AddButton(kind.modifyId, KitText::Modify, ModifyRole);
    AddButton(kind.deleteId, KitText::Delete, DeleteRole);
    AddButton(kind.refreshId, KitText::Refresh, RefreshRole);
    DisableSelectionButtons();
}

void CMailRuleView::Refresh() {
    Load();
    DisableSelectionButtons();
}

void CMailRuleView::Load() {
    const std::string reply = SendAdminRequest(CAdminRequest(118, m_kind.code, 15).Bare());
    if (!KitReportListReply(this, JudgeKitReply(reply)))
        return;
    CopyConnectionData();
    List()->ClearRows();
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc))
        return;
    while (doc.FindChildElem("item")) {
        doc.IntoElem();
        QString cells[4];
        QString id;
        bool named = false;
        while (doc.FindChildElem()) {
            const std::string tag = doc.GetChildTagName();
            const QString data = QString::fromStdString(doc.GetChildData());
            if (tag == m_kind.idTag)
                id = data;
            else if (tag == m_kind.nameTag) {
                cells[0] = data;
                named = true;
            } else if (tag == m_kind.watchedTag)
                cells[1] = data;
            else if (tag == m_kind.managersTag)
                cells[2] = data;
            else if (tag == m_kind.otherTag)
                cells[3] = data;
        }
        doc.OutOfElem();
        if (UserType() != 0 && !MailboxListInRange(AdminRange(), MainDomain(), cells[1]))
            continue;
        if (!named)
            cells[0] = id;
        for (int column = 1; column < 4; ++column)
            cells[column] = cells[column].left(kShownListLength);
        List()->InsertRow({cells[0], cells[1], cells[2], cells[3]}, m_kind.image, id);
    }
}

void CMailRuleView::OnAdd() {
    CMailRuleDlg dialog(m_kind, m_connection, false, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(118, m_kind.code, 10);
    dialog.BuildRequestBody(request);
    const KitReply reply = JudgeKitReply(SendAdminRequest(request.Bare()));
    if (reply.kind == KitReply::Empty)
        KitReportNoReply(this);
    else if (reply.kind == KitReply::NoResult)
        Message(KitText::NoResponse, QMessageBox::Critical);
    else if (reply.kind == KitReply::Failure)
        Message(QString::fromStdString(reply.resultText), QMessageBox::Critical);
    else
        Refresh();
}

void CMailRuleView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    const std::string id = List()->Row(rows.front())->data(0, Qt::UserRole).toString().toStdString();
    const std::string reply =
        SendAdminRequest(CAdminRequest(118, m_kind.code, 13).Text(m_kind.idTag, id).Bare());
    // Without the rule there is nothing to edit.
    if (!KitReportGetReply(this, JudgeKitReply(reply)))
        return;
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    CMailRuleDlg dialog(m_kind, m_connection, true, this);
    dialog.LoadFromReply(doc);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(118, m_kind.code, 12);
    dialog.BuildRequestBody(request);
    if (KitReportChangeReply(this, JudgeKitReply(SendAdminRequest(request.Bare()))))
        Refresh();
}

void CMailRuleView::OnDelete() {
    DeleteWithOneRequest(CAdminRequest(118, m_kind.code, 11), m_kind.idTag, 0, true);
}

void RegisterMailRuleViews() {
    AddMailSettingsTexts();
    RegisterConnectedView(
        12, [](IViewConnection& c) { return std::make_unique<CMailRuleView>(kMonitorRules, &c); });
    RegisterConnectedView(13,
                          [](IViewConnection& c) { return std::make_unique<CMailRuleView>(kSignRules, &c); });
}
