#include "admin/settings/serviceview.h"

#include <QHeaderView>
#include <QStyle>

#include <algorithm>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitstrings.h"
#include "admin/settings/serviceconfigdlg.h"
#include "admin/settings/sysstrings.h"
#include "common/xmldoc.h"

namespace {

struct ServiceEntry {
    const char* name;
    const char* caption;
    int defaultPort;
};

constexpr ServiceEntry kServices[] = {
    {"admin", "ADMIN", 6000},         {"smtp", "SMTP", 25},
    {"smtpssl", "Secure SMTP", 465},  {"pop3", "POP3", 110},
    {"pop3ssl", "Secure POP3", 995},  {"imap4", "IMAP", 143},
    {"imap4ssl", "Secure IMAP", 993}, {"http", "HTTP", 6080},
    {"httpssl", "Secure HTTP", 6443}, {"ftp", "FTP", 6021},
    {"ftpssl", "Secure FTP", 6990},   {"ldap", "LDAP", 389},
    {"vexo", "VEXO", 6060},
};

KitSortState g_sort;

bool IsAdmin(const QString& name) {
    return name.compare(QLatin1String("admin"), Qt::CaseInsensitive) == 0;
}

} // namespace

int DefaultServicePort(const QString& name) {
    for (const ServiceEntry& entry : kServices)
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.defaultPort;
    return 0;
}

CSysService::CSysService(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1015, parent) {
    List()->setSelectionMode(QAbstractItemView::SingleSelection);
    List()->SetSortedInsertion(false);
    List()->header()->setSectionsClickable(false);
    AddColumn(61538, 100);
    AddColumn(61539, 80);
    AddColumn(62888, 100);
    AddColumn(61540, 200);
    AddColumn(61541, 50);
    AddButton(2211, SysText::Start, OtherRole, [this] { StartSelected(); });
    AddButton(1098, SysText::Stop, OtherRole, [this] { StopSelected(); });
    AddButton(2209, SysText::Setup, OtherRole, [this] { SetupSelected(); });
    AddButton(1031, KitText::Refresh, RefreshRole);
    m_enterModifies = false;
    m_deleteKeyDeletes = false;
    UpdateButtons();
}

void CSysService::Refresh() {
    const std::string reply = SendAdminRequest(CAdminRequest(102, 13).Bare());
    if (!KitReportGetReply(this, JudgeKitReply(reply)))
        return;
    List()->ClearRows();
    m_rows.clear();
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    while (doc.FindChildElem()) {
        const std::string tag = doc.GetChildTagName();
        const auto entry = std::find_if(std::begin(kServices), std::end(kServices),
                                        [&](const ServiceEntry& e) { return tag == e.name; });
        if (entry == std::end(kServices))
            continue;
        ServiceRow row{QString::fromLatin1(entry->name),
                       QString::fromLatin1(entry->caption),
                       QStringLiteral("0.0.0.0"),
                       {},
                       0,
                       0,
                       static_cast<int>(entry - std::begin(kServices)) + 1};
        doc.IntoElem();
        while (doc.FindChildElem()) {
            const std::string child = doc.GetChildTagName();
            const QString data = QString::fromStdString(doc.GetChildData());
            if (child == "port")
                row.port = data;
            else if (child == "bindip")
                row.bindAddress = data == QLatin1String("0.0.0.0") ? KitString(61624) : data;
            else if (child == "status")
                row.status = data.toInt();
            else if (child == "autorun")
                row.autorun = data.toInt();
        }
        doc.OutOfElem();
        m_rows.push_back(row);
    }
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const ServiceRow& a, const ServiceRow& b) { return a.position < b.position; });
    const QIcon running = style()->standardIcon(QStyle::SP_MediaPlay);
    const QIcon stopped = style()->standardIcon(QStyle::SP_MediaStop);
    for (const ServiceRow& row : m_rows) {
        QTreeWidgetItem* item =
            List()->InsertRow({row.caption, KitString(row.status == 1 ? 61506 : 61507),
                               KitString(row.autorun == 1 ? 62889 : 62890), row.bindAddress, row.port});
        item->setIcon(0, row.status == 1 ? running : stopped);
    }
    // The service names are the list's captions: shown whole.
    List()->WidenToRows(0);
    for (int id : {2211, 1098, 2209})
        Button(id)->setEnabled(false);
}

QString CSysService::ServiceNameOfCaption(const QString& caption) const {
    for (const ServiceRow& row : m_rows)
        if (row.caption == caption)
            return row.name;
    return {};
}

QString CSysService::SelectedName() const {
    const QList<int> selected = List()->SelectedRows();
    if (selected.size() != 1)
        return {};
    return ServiceNameOfCaption(List()->Row(selected.front())->text(0));
}

void CSysService::UpdateButtons() {
    QPushButton *start = Button(2211), *stop = Button(1098), *setup = Button(2209);
    if (List()->SelectedRows().size() != 1) {
        start->setEnabled(false);
        stop->setEnabled(false);
        setup->setEnabled(false);
        return;
    }
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    int status = 0;
    for (const ServiceRow& row : m_rows)
        if (row.name == name)
            status = row.status;
    setup->setEnabled(true);
    start->setEnabled(!IsAdmin(name) && status != 1);
    stop->setEnabled(!IsAdmin(name) && status == 1);
}

void CSysService::Control(bool start) {
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    CAdminRequest request(102, 17);
    request.Open(name.toStdString()).Number("action", start ? 1 : 0).Close();
    if (KitReportChangeReply(this, JudgeKitReply(SendAdminRequest(request.Bare()))))
        Refresh();
}

void CSysService::SetupSelected() {
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    const std::string reply = SendAdminRequest(CAdminRequest(102, 13).Bare());
    if (!KitReportChangeReply(this, JudgeKitReply(reply)))
        return;
    CXmlDoc doc;
    OpenKitReply(reply, doc);
    if (!doc.FindChildElem(name.toStdString().c_str())) {
        Message(KitText::NoResponse, QMessageBox::Critical);
        return;
    }
    CXmlDoc service;
    service.SetDoc(doc.GetChildSubDoc());
    CServiceConfigDlg dialog(name, m_connection ? m_connection->DialogParent() : this);
    dialog.LoadService(service);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    CAdminRequest request(102, 14);
    dialog.WriteBody(request);
    if (!KitReportChangeReply(this, JudgeKitReply(SendAdminRequest(request.Bare()))))
        return;
    if (IsAdmin(name))
        FollowAdminPort(dialog.Port().toInt(), dialog.Restart());
    Refresh();
}

void CSysService::FollowAdminPort(int newPort, bool restarted) {
    if (!m_connection)
        return;
    const int oldPort = m_connection->GetPort() != 0 ? m_connection->GetPort() : kDefaultAdminPort;
    if (newPort == oldPort)
        return;
    // The connection moves only once the restarted service answers on the new port; otherwise
    // the old port stays, which the service keeps until it is restarted.
    if (restarted &&
        JudgeKitReply(SendAdminRequest(CAdminRequest(102, 13).Bare(), std::nullopt, newPort)).kind ==
            KitReply::Success) {
        m_connection->SetPort(newPort);
        return;
    }
    Message(KitString(restarted ? SysText::AdminPortNoAnswer : SysText::AdminPortAfterRestart,
                      QString::number(newPort), QString::number(oldPort)),
            QMessageBox::Warning);
}
