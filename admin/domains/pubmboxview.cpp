#include "admin/domains/pubmboxview.h"

#include <QHeaderView>

#include <cstdlib>

#include "admin/client/adminrequest.h"
#include "admin/client/admintext.h"
#include "admin/client/admintransport.h"
#include "admin/domains/pubmboxsheet.h"
#include "admin/kit/kitstrings.h"
#include "common/xmldoc.h"

namespace {

KitSortState g_sort;
constexpr int kMailboxImage = 14;

const KitStringEntry kStrings[] = {
    {62765, QT_TRANSLATE_NOOP("AdminStrings", "Public Mailbox")},
    {62766, QT_TRANSLATE_NOOP("AdminStrings", "Mailbox Name")},
    {62767, QT_TRANSLATE_NOOP("AdminStrings", "Mailbox Quota")},
    {62768, QT_TRANSLATE_NOOP("AdminStrings", "Max. Number of Messages")},
    {62769, QT_TRANSLATE_NOOP("AdminStrings", "The mailbox already exists.")},
    {62770, QT_TRANSLATE_NOOP("AdminStrings", "The mailbox does not exist.")},
    {62771, QT_TRANSLATE_NOOP("AdminStrings", "Add mailbox failure. Please try again.")},
    {62772, QT_TRANSLATE_NOOP("AdminStrings", "Modify mailbox failure. Please try again")},
    {62773, QT_TRANSLATE_NOOP("AdminStrings", "Delete mailbox failure. Please try again.")},
    {62774,
     QT_TRANSLATE_NOOP("AdminStrings",
                       "Are you sure you want to delete the mailbox, \nand delete all mail in the mailbox?")},
    {62791, QT_TRANSLATE_NOOP("AdminStrings", "The public mailbox name can't be empty.")},
    {61263, QT_TRANSLATE_NOOP("AdminStrings", "Name")},
    {61281, QT_TRANSLATE_NOOP("AdminStrings", "Domain")},
    {61264, QT_TRANSLATE_NOOP("AdminStrings", "Full Name")},
    {62777, QT_TRANSLATE_NOOP("AdminStrings", "Company/Department")},
    // Texts without a number of the old tool.
    {90400, QT_TRANSLATE_NOOP("AdminStrings", "The mailbox quota must be less than 2048 MB.")},
    {90401, QT_TRANSLATE_NOOP("AdminStrings", "Parameters")},
    {90402, QT_TRANSLATE_NOOP("AdminStrings", "Permissions")},
    {90403, QT_TRANSLATE_NOOP("AdminStrings", "Add Public Mailbox")},
};

// A decimal as the server stores it: blanks and a sign first, then digits. Values the
// protocol's 32-bit fields cannot carry are kept as they are, so that the sheet refuses them
// instead of sending a different number back.
int64_t ReadNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool ReadItem(CXmlDoc& doc, PublicMailboxItem& item) {
    item = PublicMailboxItem();
    doc.IntoElem();
    while (doc.FindChildElem()) {
        const std::string tag = doc.GetChildTagName();
        const std::string data = doc.GetChildData();
        if (tag == "name")
            item.name = data;
        else if (tag == "readlist")
            item.readlist = data;
        else if (tag == "writelist")
            item.writelist = data;
        else if (tag == "allowlist")
            item.allowlist = data;
        else if (tag == "maxcount")
            item.maxcount = ReadNumber(data);
        else if (tag == "maxsize")
            item.maxsize = ReadNumber(data);
    }
    doc.OutOfElem();
    return !item.name.empty();
}

} // namespace

QString PublicMailboxDisplayName(const std::string& stored) {
    return QString::fromStdString(ImapUtf7ToAnsi(stored));
}

std::string PublicMailboxStoredName(const QString& display) {
    return AnsiToImapUtf7(display.toStdString());
}

QString PublicMailboxSizeText(int64_t size) {
    if (size <= 0)
        return KitString(KitText::Unlimited);
    if (size >= 1048576)
        return QString::asprintf("%.2f MB", static_cast<double>(size) / 1048576.0);
    if (size < 1024)
        return QString::asprintf("%lld B", static_cast<long long>(size));
    return QString::asprintf("%.2f KB", static_cast<double>(size) / 1024.0);
}

void WritePublicMailboxItem(CAdminRequest& request, const PublicMailboxItem& item) {
    request.Open("item")
        .Text("name", item.name)
        .Text("maxcount", std::to_string(item.maxcount))
        .Number("maxsize", static_cast<uint64_t>(std::max<int64_t>(0, item.maxsize)))
        .Text("readlist", item.readlist)
        .Text("writelist", item.writelist)
        .Text("allowlist", item.allowlist)
        .Close();
}

CPubMailboxView::CPubMailboxView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1374, parent) {
    AddColumn(62766, 200);
    AddColumn(62767, 150);
    AddColumn(62768, 150);
    List()->header()->setSectionsClickable(false); // no sorting by header
    List()->header()->setSortIndicatorShown(false);
    AddButton(1370, KitText::Add, AddRole);
    AddButton(1371, KitText::Modify, ModifyRole);
    AddButton(1372, KitText::Delete, DeleteRole);
    AddButton(1373, KitText::Refresh, RefreshRole);
}

void CPubMailboxView::ShowResultMessage(const std::string& result) {
    static const std::pair<const char*, int> kCodes[] = {
        {"91", 62769}, {"92", 62770}, {"93", 62771}, {"94", 62772}, {"95", 62773}};
    for (const auto& [code, text] : kCodes)
        if (result == code) {
            Message(text, QMessageBox::Warning);
            return;
        }
    Message(result.empty() ? KitString(KitText::SessionEnded) : QString::fromStdString(result),
            QMessageBox::Critical);
}

void CPubMailboxView::SendChange(const CAdminRequest& request, bool reloadOnRefusal) {
    const KitReply reply = JudgeKitReply(SendAdminRequest(request.Bare()));
    if (reply.kind == KitReply::Empty) {
        Message(KitText::NoResponse, QMessageBox::Critical);
        return;
    }
    if (reply.kind == KitReply::Failure) {
        ShowResultMessage(reply.resultText);
        if (!reloadOnRefusal)
            return;
    }
    Refresh();
}

void CPubMailboxView::RunSheet(CPubMailboxSheet& sheet, int code, bool reloadOnRefusal) {
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    PublicMailboxItem item;
    sheet.GetData(item);
    CAdminRequest request(130, code);
    WritePublicMailboxItem(request, item);
    SendChange(request, reloadOnRefusal);
}

bool CPubMailboxView::IsInAdminRange(const std::string& list) const {
    for (const std::string& entry : SplitWideString(list, ";", true)) {
        const size_t at = entry.find('@');
        const QString domain =
            at == std::string::npos ? MainDomain() : QString::fromStdString(entry.substr(at + 1));
        if (InRange(AdminRange(), domain))
            return true;
    }
    return false;
}

bool CPubMailboxView::MaySeeMailbox(const PublicMailboxItem& item) const {
    if (UserType() == 0)
        return true;
    bool any = false;
    for (const std::string* list : {&item.readlist, &item.writelist, &item.allowlist}) {
        if (list->empty())
            continue;
        if (!IsInAdminRange(*list))
            return false;
        any = true;
    }
    return any;
}

void CPubMailboxView::Load() {
    const std::string reply = SendAdminRequest(CAdminRequest(130, 15).Bare());
    const KitReply judged = JudgeKitReply(reply);
    if (judged.kind == KitReply::Empty) {
        Message(KitText::NoResponse, QMessageBox::Critical);
        return;
    }
    if (judged.kind == KitReply::Failure) {
        ShowResultMessage(judged.resultText);
        return;
    }
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc) || !doc.FindChildElem("pubmailbox"))
        return;
    doc.IntoElem();
    while (doc.FindChildElem("item")) {
        PublicMailboxItem item;
        if (ReadItem(doc, item) && MaySeeMailbox(item))
            m_mailboxes.push_back(std::move(item));
    }
    for (const PublicMailboxItem& item : m_mailboxes) {
        const QString count =
            item.maxcount == 0 ? KitString(KitText::Unlimited) : QString::number(item.maxcount);
        // The row keeps the stored name: modify and delete send it as the server spelt it.
        List()->InsertRow({PublicMailboxDisplayName(item.name), PublicMailboxSizeText(item.maxsize), count},
                          kMailboxImage, QString::fromStdString(item.name));
    }
}

void CPubMailboxView::OnAdd() {
    CPubMailboxSheet sheet(KitString(90403), m_connection, this);
    sheet.SetMode(CKitSheet::Wizard);
    sheet.SetFinishAlwaysShown(true);
    sheet.SetData(PublicMailboxItem(), true);
    RunSheet(sheet, 10, false);
}

void CPubMailboxView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = List()->Row(rows.front());
    const std::string stored = row->data(0, Qt::UserRole).toString().toStdString();
    auto found = std::find_if(m_mailboxes.begin(), m_mailboxes.end(),
                              [&](const PublicMailboxItem& item) { return item.name == stored; });
    if (found == m_mailboxes.end()) {
        Refresh();
        return;
    }
    CPubMailboxSheet sheet(row->text(0), m_connection, this);
    sheet.SetMode(CKitSheet::Tabbed);
    sheet.SetData(*found, false);
    RunSheet(sheet, 12, true);
}

void CPubMailboxView::OnDelete() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.isEmpty())
        return;
    CAdminRequest request(130, 11);
    for (int index : rows)
        request.Text("name", List()->Row(index)->data(0, Qt::UserRole).toString().toStdString());
    if (Message(62774, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    SendChange(request, true);
}

void RegisterPubMailboxView() {
    KitAddStrings(kStrings);
    RegisterConnectedView(14, [](IViewConnection& c) { return std::make_unique<CPubMailboxView>(&c); });
}
