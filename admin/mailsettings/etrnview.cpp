#include "admin/mailsettings/etrnview.h"

#include <QHeaderView>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/mailsettings/etrndlg.h"
#include "admin/mailsettings/mailtexts.h"
#include "common/xmldoc.h"

namespace {

KitSortState g_sort;
constexpr int kEtrnImage = 8;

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
    AddMailSettingsTexts();
    RegisterConnectedView(8, [](IViewConnection& c) { return std::make_unique<CEtrnView>(&c); });
}
