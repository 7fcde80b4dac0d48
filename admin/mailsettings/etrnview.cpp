#include "admin/mailsettings/etrnview.h"

#include <QHeaderView>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/etrndlg.h"
#include "common/xmldoc.h"

namespace {

KitSortState g_sort;
constexpr int kEtrnImage = 8;

const KitStringEntry kStrings[] = {
    {61483, QT_TRANSLATE_NOOP("AdminStrings", "Domain")},
    {61484, QT_TRANSLATE_NOOP("AdminStrings", "Server")},
    {61566, QT_TRANSLATE_NOOP("AdminStrings", "Status")},
    {61485, QT_TRANSLATE_NOOP("AdminStrings", "Description")},
    {61567, QT_TRANSLATE_NOOP("AdminStrings", "Enable")},
    {61568, QT_TRANSLATE_NOOP("AdminStrings", "Disabled")},
    {61478, QT_TRANSLATE_NOOP("AdminStrings", "Domain field cannot be empty.")},
    {61479, QT_TRANSLATE_NOOP("AdminStrings", "ETRN server cannot be empty.")},
    {61480, QT_TRANSLATE_NOOP("AdminStrings", "Domain format is not valid.")},
    {61468, QT_TRANSLATE_NOOP("AdminStrings", "The hostname format is not available.")},
    {61481, QT_TRANSLATE_NOOP("AdminStrings", "Name field cannot be empty.")},
    {61482, QT_TRANSLATE_NOOP("AdminStrings", "Name format is not valid.")},
};

} // namespace

CEtrnView::CEtrnView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 2144, parent) {
    AddColumn(61483, 150);
    AddColumn(61484, 150);
    AddColumn(61566, 100);
    AddColumn(61485, 200);
    List()->header()->setSectionsClickable(false);
    AddButton(2145, KitText::Add, AddRole);
    AddButton(2146, KitText::Modify, ModifyRole);
    AddButton(2147, KitText::Delete, DeleteRole);
    AddButton(2148, KitText::Refresh, RefreshRole);
    DisableSelectionButtons();
}

void CEtrnView::Refresh() {
    Load();
    DisableSelectionButtons();
}

void CEtrnView::Load() {
    const std::string reply = SendAdminRequest(CAdminRequest(113, 15).Bare());
    if (!KitReportListReply(this, JudgeKitReply(reply)))
        return;
    List()->ClearRows();
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc))
        return;
    while (doc.FindChildElem("item")) {
        doc.IntoElem();
        QStringList cells = {QString(), QString(), KitString(61568), QString()};
        while (doc.FindChildElem()) {
            const std::string tag = doc.GetChildTagName();
            const QString data = QString::fromStdString(doc.GetChildData());
            if (tag == "domain")
                cells[0] = data;
            else if (tag == "host")
                cells[1] = data;
            else if (tag == "enable")
                cells[2] = KitString(data.toInt() == 1 ? 61567 : 61568);
            else if (tag == "description")
                cells[3] = data;
        }
        doc.OutOfElem();
        List()->InsertRow(cells, kEtrnImage);
    }
}

void CEtrnView::SendChange(const CAdminRequest& request) {
    if (KitReportChangeReply(this, JudgeKitReply(SendAdminRequest(request.Bare()))))
        Refresh();
}

void CEtrnView::OnAdd() {
    CEtrnDlg dialog(false, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(113, 10);
    dialog.BuildEtrnBody(request);
    SendChange(request);
}

void CEtrnView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    const std::string domain = List()->Row(rows.front())->text(0).toStdString();
    const std::string reply = SendAdminRequest(CAdminRequest(113, 13).Text("domain", domain).Bare());
    // Without the entry there is nothing to edit: defaults must not be saved over it.
    if (!KitReportGetReply(this, JudgeKitReply(reply)))
        return;
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    CEtrnDlg dialog(true, this);
    dialog.LoadEntry(doc);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(113, 12);
    dialog.BuildEtrnBody(request);
    SendChange(request);
}

void CEtrnView::OnDelete() {
    DeleteWithOneRequest(CAdminRequest(113, 11), "domain", 0);
}

void RegisterEtrnView() {
    KitAddStrings(kStrings);
    RegisterConnectedView(8, [](IViewConnection& c) { return std::make_unique<CEtrnView>(&c); });
}
