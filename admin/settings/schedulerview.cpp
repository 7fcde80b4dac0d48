#include "admin/settings/schedulerview.h"

#include <QHeaderView>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/commandreply.h"
#include "admin/settings/replytree.h"
#include "admin/settings/taskdialogs.h"
#include "common/xmldoc.h"

namespace {

const KitStringEntry kStrings[] = {
    {61583, QT_TRANSLATE_NOOP("AdminStrings", "Task Name")},
    {61458, QT_TRANSLATE_NOOP("AdminStrings", "Action")},
    {61566, QT_TRANSLATE_NOOP("AdminStrings", "Status")},
    {61567, QT_TRANSLATE_NOOP("AdminStrings", "Enable")},
    {61568, QT_TRANSLATE_NOOP("AdminStrings", "Disabled")},
    {61452, QT_TRANSLATE_NOOP("AdminStrings", "Send mail to internet")},
    {61453, QT_TRANSLATE_NOOP("AdminStrings", "Download system POP3")},
    {61454, QT_TRANSLATE_NOOP("AdminStrings", "Download ETRN mail")},
    {61545, QT_TRANSLATE_NOOP("AdminStrings", "Download user's POP3")},
    {61455, QT_TRANSLATE_NOOP("AdminStrings", "Delete user's mail")},
    {61456, QT_TRANSLATE_NOOP("AdminStrings", "Deal with unused mailbox")},
};
const int kActionCaptions[] = {61452, 61453, 61454, 61545, 61455, 61456};
const int kSchedulerImage = 9;

KitSortState g_sort;

} // namespace

CScheduleView::CScheduleView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 2095, parent) {
    AddColumn(61583, 150);
    AddColumn(61458, 250);
    AddColumn(61566, 100);
    AddButton(2096, KitText::Add, AddRole);
    AddButton(2097, KitText::Modify, ModifyRole);
    AddButton(2098, KitText::Delete, DeleteRole);
    AddButton(2099, KitText::Refresh, RefreshRole);
    List()->header()->setSectionsClickable(false); // the rows stay in name order
}

void CScheduleView::Load() {
    const std::string text = SendAdminRequest(CAdminRequest(111, 15).Bare());
    const KitReply reply = JudgeKitReply(text);
    if (reply.kind == KitReply::Empty)
        return KitReportNoReply(this);
    if (reply.kind == KitReply::Failure)
        return (void)Message(QString::fromStdString(reply.resultText), QMessageBox::Critical);
    const ReplyNode tree = ReadReplyText(text);
    for (const ReplyNode* item : tree.All("item")) {
        const int action = ReplyNumber(item->Text("action"));
        const QString actionText =
            action >= 0 && action <= 5 ? KitString(kActionCaptions[action]) : QStringLiteral("error action");
        List()->InsertRow({item->Text("name"), actionText,
                           KitString(ReplyNumber(item->Text("enable")) == 1 ? 61567 : 61568)},
                          kSchedulerImage);
    }
}

void CScheduleView::Report(const std::string& text) {
    if (ReportCommandReply(this, JudgeKitReply(text), 0, KitText::OperationFailed) == KitReply::Success)
        Refresh();
}

void CScheduleView::OnAdd() {
    CTaskDlg dialog(this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(111, 10);
    dialog.BuildTaskBody(request);
    Report(SendAdminRequest(request.Bare()));
}

void CScheduleView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    CAdminRequest get(111, 13);
    get.Text("name", List()->Row(rows.front())->text(0).toStdString());
    const std::string text = SendAdminRequest(get.Bare());
    const KitReply reply = JudgeKitReply(text);
    // A task that could not be read opens no dialog: saving its defaults would change it.
    if (ReportCommandReply(this, reply, 0, 0) != KitReply::Success)
        return;
    const ReplyNode task = ReadReplyText(text);
    CTaskDlg dialog(this, &task);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(111, 12);
    dialog.BuildTaskBody(request);
    Report(SendAdminRequest(request.Bare()));
}

void CScheduleView::OnDelete() {
    DeleteWithOneRequest(CAdminRequest(111, 11), "name", 0);
}

void RegisterScheduleView() {
    KitAddStrings(kStrings);
    RegisterTaskDialogStrings();
    RegisterConnectedView(9, [](IViewConnection& c) { return std::make_unique<CScheduleView>(&c); });
}
