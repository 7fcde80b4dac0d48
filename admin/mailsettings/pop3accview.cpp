#include "admin/mailsettings/pop3accview.h"

#include <QHeaderView>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/pop3accdlg.h"
#include "admin/mailsettings/smtpstrings.h"
#include "common/xmldoc.h"

namespace {

constexpr int kPop3Feature = 7;
KitSortState g_sort;

// The reply's message: the server's text, or that it did not answer.
void ReportFailure(CKitView* view, const KitReply& reply, bool showServerText) {
    if (reply.kind == KitReply::Empty)
        KitReportNoReply(view);
    else if (reply.kind == KitReply::NoResult)
        view->Message(KitText::NoResponse, QMessageBox::Critical);
    else if (reply.kind == KitReply::Failure && showServerText && !reply.resultText.empty())
        view->Message(QString::fromStdString(reply.resultText), QMessageBox::Critical);
    else
        view->Message(KitText::OperationFailed, QMessageBox::Critical);
}

} // namespace

CPop3View::CPop3View(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 2128, parent) {
    AddColumn(61470, 170);
    AddColumn(61471, 220);
    AddColumn(61566, 100);
    List()->SetSortedInsertion(false);
    List()->header()->setSectionsClickable(false);
    List()->header()->setSortIndicatorShown(false);
    AddButton(2129, KitText::Add, AddRole);
    AddButton(2130, KitText::Modify, ModifyRole);
    AddButton(2131, KitText::Delete, DeleteRole);
    AddButton(2132, KitText::Refresh, RefreshRole);
}

void CPop3View::Refresh() {
    const std::string reply = SendAdminRequest(CAdminRequest(112, 15).Bare());
    const KitReply judged = JudgeKitReply(reply);
    if (judged.kind != KitReply::Success) {
        ReportFailure(this, judged, true);
        return;
    }
    List()->ClearRows();
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    while (doc.FindChildElem("item")) {
        doc.IntoElem();
        QString id, user, host;
        bool enabled = false;
        while (doc.FindChildElem()) {
            const std::string tag = doc.GetChildTagName();
            const QString value = QString::fromStdString(doc.GetChildData());
            if (tag == "pop3id")
                id = value;
            else if (tag == "username")
                user = value;
            else if (tag == "host")
                host = value;
            else if (tag == "enable")
                enabled = KitLeadingNumber(value) == 1;
        }
        doc.OutOfElem();
        List()->InsertRow({user, host, KitString(enabled ? 61567 : 61568)}, kPop3Feature, id);
    }
    DisableSelectionButtons();
}

bool CPop3View::SendAccount(const CAdminRequest& request, bool showServerText) {
    const KitReply reply = JudgeKitReply(SendAdminRequest(request.Bare()));
    if (reply.kind != KitReply::Success) {
        ReportFailure(this, reply, showServerText);
        return false;
    }
    Refresh();
    return true;
}

void CPop3View::OnAdd() {
    CPop3AccountDlg dialog(CPop3AccountDlg::Add, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(112, 10);
    dialog.BuildRequestBody(request);
    SendAccount(request, true);
}

void CPop3View::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    const QString id = List()->Row(rows.front())->data(0, Qt::UserRole).toString();
    const std::string reply =
        SendAdminRequest(CAdminRequest(112, 13).Text("pop3id", id.toStdString()).Bare());
    // Without the stored account the dialog would save its defaults over it.
    const KitReply judged = JudgeKitReply(reply);
    CXmlDoc doc;
    if (judged.kind != KitReply::Success || !OpenKitReply(reply, doc) || !doc.FindChildElem("pop3id")) {
        ReportFailure(this, judged, true);
        return;
    }
    CPop3AccountDlg dialog(CPop3AccountDlg::Modify, this);
    dialog.LoadFromReply(doc);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(112, 12);
    dialog.BuildRequestBody(request);
    SendAccount(request, false);
}

void CPop3View::OnDelete() {
    DeleteWithOneRequest(CAdminRequest(112, 11), "pop3id", 0, true);
}

void RegisterPop3View() {
    RegisterSmtpStrings();
    RegisterConnectedView(kPop3Feature, [](IViewConnection& c) { return std::make_unique<CPop3View>(&c); });
}
