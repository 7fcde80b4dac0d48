#include "admin/monitor/queueview.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>

#include "admin/client/adminclient.h"
#include "admin/kit/kitstrings.h"
#include "admin/monitor/desktopfiles.h"
#include "common/mailtext.h"
#include "common/safepath.h"

namespace {

KitSortState g_mailSort;
KitSortState g_vexoSort;

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

QString QueueTimeFormat(const QLocale& locale) {
    for (QChar c : locale.dateFormat(QLocale::ShortFormat)) {
        if (c == QLatin1Char('M'))
            return QStringLiteral("MM/dd/yyyy HH:mm:ss");
        if (c == QLatin1Char('d'))
            return QStringLiteral("dd/MM/yyyy HH:mm:ss");
        if (c == QLatin1Char('y'))
            break;
    }
    return QStringLiteral("yyyy/MM/dd HH:mm:ss");
}

QString FormatQueueTime(uint64_t seconds) {
    if (seconds == 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds))
        .toString(QueueTimeFormat(QLocale::system()));
}

QString FormatQueueSize(uint64_t bytes) {
    if (bytes >= 1048576)
        return QString::asprintf("%.2f MB", static_cast<double>(bytes) / 1048576);
    if (bytes >= 1024)
        return QString::asprintf("%.2f KB", static_cast<double>(bytes) / 1024);
    return QString::number(bytes) + QStringLiteral(" B");
}

QString MailQueueStatus(uint64_t flag) {
    switch (flag) {
    case 0:
    case 4:
        return KitString(62808);
    case 2:
        return KitString(62810);
    case 3:
        return KitString(62811);
    default:
        return KitString(62809);
    }
}

QString VexoQueueStatus(uint64_t flag) {
    return KitString(flag == 0 ? 62808 : flag == 2 ? 62810 : 62809);
}

CQueueView::CQueueView(IViewConnection* connection, KitSortState& sortState, int listId, int deleteId,
                       int emptyId, Texts texts)
    : CKitListView(connection, sortState, listId), m_emptyId(emptyId), m_texts(texts) {
    // The list stays in queue id order: a caption click does not sort.
    List()->header()->setSectionsClickable(false);
    AddButton(deleteId, KitText::Delete, DeleteRole);
    AddButton(emptyId, 90501, OtherRole, [this] { OnEmpty(); });
}

void CQueueView::ShowListing(int result, const CAdminClient& client, const std::function<void()>& fillRows) {
    if (result != CAdminClient::Refused && !KitReportListResult(this, result, client))
        return;
    fillRows();
    Button(m_emptyId)->setEnabled(result == CAdminClient::Done);
    if (result == CAdminClient::Refused)
        Message(62805, QMessageBox::Information);
}

void CQueueView::OnDelete() {
    RunDeleteLoop([this](int row) {
        const std::string id = List()->Row(row)->text(0).toStdString();
        if (id.empty()) {
            Message(m_texts.deleteFailed, QMessageBox::Critical);
            return DeleteStep::Failed;
        }
        return DeleteEntry(id) == CAdminClient::Done ? DeleteStep::Deleted : DeleteStep::Failed;
    });
}

void CQueueView::OnEmpty() {
    if (Message(m_texts.emptyQuestion, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel) !=
        QMessageBox::Ok)
        return;
    if (ClearQueue() == CAdminClient::Done)
        List()->ClearRows();
    else
        Message(m_texts.emptyFailed, QMessageBox::Critical);
}

CMailQueueView::CMailQueueView(IViewConnection* connection, QWidget* parent)
    : CQueueView(connection, g_mailSort, 1084, 1085, 1086, {61502, 90504, 61503}) {
    setParent(parent);
    AddColumn(61288, 180);
    AddColumn(61289, 150);
    AddColumn(61290, 150);
    AddColumn(61291, 60);
    AddColumn(61292, 120);
    AddColumn(61293, 180);
    AddColumn(61294, 120);
    AddButton(1087, 90503, ModifyRole);
    AddButton(1031, KitText::Refresh, RefreshRole);
}

void CMailQueueView::Load() {
    CAdminClient client;
    ShowListing(client.ListMailQueue(m_items), client, [this] {
        for (const QueueItem& item : m_items)
            List()->InsertRow({Text(item.mailid), FormatQueueTime(item.createtime),
                               FormatQueueTime(item.retrytime), FormatQueueSize(item.mailsize),
                               Text(item.mailfrom), Text(item.rcptto), MailQueueStatus(item.flag)},
                              31);
    });
}

int CMailQueueView::DeleteEntry(const std::string& id) {
    return CAdminClient().DeleteQueuedMail(id);
}

int CMailQueueView::ClearQueue() {
    return CAdminClient().ClearMailQueue();
}

void CMailQueueView::OnRead() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    DisableSelectionButtons();
    // The id came from the server and becomes a file name: only a bare one is read.
    const std::string id = List()->Row(rows.front())->text(0).toStdString();
    std::string content;
    if (!IsPlainFileName(id) || CAdminClient().GetQueuedMail(id, content) != CAdminClient::Done) {
        Message(61620, QMessageBox::Critical);
        return;
    }
    // The queue keeps the wire form; the file holds what the recipient will read.
    const QString path = WritePrivateTempFile(id + ".eml", UnstuffWireText(content));
    if (path.isEmpty()) {
        Message(KitString(KitText::FileWriteFailed, Text(id) + QStringLiteral(".eml")),
                QMessageBox::Critical);
        return;
    }
    OpenWithDesktop(this, path);
}

CVexoQueueView::CVexoQueueView(IViewConnection* connection, QWidget* parent)
    : CQueueView(connection, g_vexoSort, 1516, 1517, 1518, {62906, 90505, 62907}) {
    setParent(parent);
    m_doubleClickModifies = false; // nothing to read
    m_enterModifies = false;
    AddColumn(61356, 160);
    AddColumn(61357, 150);
    AddColumn(61358, 150);
    AddColumn(61360, 150);
    AddColumn(61361, 100);
    AddColumn(61362, 120);
    AddButton(1031, KitText::Refresh, RefreshRole);
}

void CVexoQueueView::Load() {
    CAdminClient client;
    ShowListing(client.ListVexoQueue(m_items), client, [this] {
        for (const VexoQueueItem& item : m_items)
            List()->InsertRow({Text(item.vexoid), FormatQueueTime(item.createtime),
                               FormatQueueTime(item.retrytime), Text(item.sender), Text(item.sendto),
                               VexoQueueStatus(item.flag)},
                              32);
    });
}

int CVexoQueueView::DeleteEntry(const std::string& id) {
    return CAdminClient().DeleteVexoQueueItem(id);
}

int CVexoQueueView::ClearQueue() {
    return CAdminClient().ClearVexoQueue();
}
