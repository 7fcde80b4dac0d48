#include "admin/domains/adminaccountview.h"

#include <QHeaderView>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/domains/adminaccountdlg.h"
#include "admin/kit/kitstrings.h"
#include "common/xmldoc.h"

namespace {

KitSortState g_sort;
constexpr int kAdminImage = 19;

const KitStringEntry kStrings[] = {
    {61636, QT_TRANSLATE_NOOP("AdminStrings", "Administrator")},
    {61637, QT_TRANSLATE_NOOP("AdminStrings", "Super administrator")},
    {61638, QT_TRANSLATE_NOOP("AdminStrings", "Domain administrator")},
    {61639, QT_TRANSLATE_NOOP("AdminStrings", "User name")},
    {61640, QT_TRANSLATE_NOOP("AdminStrings", "User type")},
    {61485, QT_TRANSLATE_NOOP("AdminStrings", "Description")},
    {61632, QT_TRANSLATE_NOOP("AdminStrings", "User name cannot be empty.")},
    {61482, QT_TRANSLATE_NOOP("AdminStrings", "Name format is not valid.")},
    {61633, QT_TRANSLATE_NOOP("AdminStrings", "Password cannot be empty.")},
    {61634, QT_TRANSLATE_NOOP("AdminStrings", "New password and confirm password do not match.")},
    {61635, QT_TRANSLATE_NOOP("AdminStrings", "The domain administrator must manage one domain at least.")},
    // Texts without a number of the old tool.
    {90420, QT_TRANSLATE_NOOP("AdminStrings", "Add Administrator")},
    {90421, QT_TRANSLATE_NOOP("AdminStrings", "Edit Administrator")},
};

} // namespace

bool CAdministratorView::IsBuiltIn(const QString& rowName) {
    return rowName.compare(QLatin1String("admin"), Qt::CaseInsensitive) == 0 ||
           rowName.compare(QLatin1String("*admin"), Qt::CaseInsensitive) == 0;
}

CAdministratorView::CAdministratorView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1182, parent) {
    AddColumn(61639, 150);
    AddColumn(61640, 150);
    AddColumn(61485, 200);
    List()->header()->setSectionsClickable(false);
    List()->header()->setSortIndicatorShown(false);
    AddButton(1178, KitText::Add, AddRole);
    AddButton(1179, KitText::Modify, ModifyRole);
    AddButton(1180, KitText::Delete, DeleteRole);
    AddButton(1181, KitText::Refresh, RefreshRole);
}

void CAdministratorView::Refresh() {
    const std::string reply = SendAdminRequest(CAdminRequest(126, 15).Bare());
    const KitReply judged = JudgeKitReply(reply);
    if (judged.kind == KitReply::Empty) {
        Message(KitText::NoResponse, QMessageBox::Critical);
        return;
    }
    if (judged.kind == KitReply::Failure) {
        Message(judged.resultText.empty() ? KitString(KitText::SessionEnded)
                                          : QString::fromStdString(judged.resultText),
                QMessageBox::Critical);
        return;
    }
    List()->ClearRows();
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    // The items come inside the first element that is not the result ("adminuser").
    while (doc.FindChildElem()) {
        if (doc.GetChildTagName() == "result")
            continue;
        doc.IntoElem();
        while (doc.FindChildElem("item")) {
            doc.IntoElem();
            QString name, type, description;
            while (doc.FindChildElem()) {
                const std::string tag = doc.GetChildTagName();
                if (tag == "username")
                    name = QString::fromStdString(doc.GetChildData());
                else if (tag == "usertype")
                    type = QString::fromStdString(doc.GetChildData()).trimmed();
                else if (tag == "description")
                    description = QString::fromStdString(doc.GetChildData());
            }
            doc.OutOfElem();
            if (IsBuiltIn(name))
                name.prepend(QLatin1Char('*'));
            List()->InsertRow({name, KitString(type == QLatin1String("1") ? 61638 : 61637), description},
                              kAdminImage);
        }
        break;
    }
    DisableSelectionButtons();
}

void CAdministratorView::UpdateButtons() {
    CKitListView::UpdateButtons();
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() == 1 && IsBuiltIn(List()->Row(rows.front())->text(0)))
        DisableSelectionButtons();
}

void CAdministratorView::SendChange(const CAdminRequest& request) {
    const KitReply reply = JudgeKitReply(SendAdminRequest(request.Bare()));
    if (reply.kind == KitReply::Empty || reply.kind == KitReply::NoResult) {
        Message(KitText::NoResponse, QMessageBox::Critical);
        return;
    }
    if (reply.kind == KitReply::Failure) {
        Message(KitText::OperationFailed, QMessageBox::Critical);
        return;
    }
    Refresh();
}

void CAdministratorView::RunDialog(CAddAdminDlg& dialog, int code) {
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(126, code);
    dialog.BuildRequestBody(request);
    SendChange(request);
}

void CAdministratorView::OnAdd() {
    CAddAdminDlg dialog(this);
    RunDialog(dialog, 10);
}

void CAdministratorView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    const QString name = List()->Row(rows.front())->text(0);
    if (IsBuiltIn(name))
        return;
    const std::string reply =
        SendAdminRequest(CAdminRequest(126, 13).Text("username", name.toStdString()).Bare());
    // A failed get opens no dialog: its empty fields would overwrite the account.
    const KitReply judged = JudgeKitReply(reply);
    if (judged.kind != KitReply::Success) {
        Message(judged.kind == KitReply::Failure ? KitText::OperationFailed : KitText::NoResponse,
                QMessageBox::Critical);
        return;
    }
    CEditAdminDlg dialog(this);
    dialog.LoadFromReply(reply);
    RunDialog(dialog, 12);
}

void CAdministratorView::OnDelete() {
    const QList<int> rows = ConfirmedSelection(KitText::DeleteConfirm);
    if (rows.isEmpty())
        return;
    CAdminRequest request(126, 11);
    for (int row : rows) {
        const QString name = List()->Row(row)->text(0);
        if (!IsBuiltIn(name))
            request.Text("username", name.toStdString());
    }
    SendChange(request);
}

void RegisterAdministratorView() {
    KitAddStrings(kStrings);
    RegisterConnectedView(19, [](IViewConnection& c) { return std::make_unique<CAdministratorView>(&c); });
}
