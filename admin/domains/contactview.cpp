#include "admin/domains/contactview.h"

#include <QHBoxLayout>
#include <QLabel>

#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/domains/contactexport.h"
#include "admin/domains/contactimport.h"
#include "admin/domains/contactsheet.h"
#include "admin/domains/contactstrings.h"
#include "admin/frame/features.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"
#include "common/xmldoc.h"

namespace {
KitSortState g_sort;
constexpr int kContactImage = 29;
constexpr int kAccountImage = 26;

QString DomainOf(const QString& mail) {
    const qsizetype at = mail.indexOf(QLatin1Char('@'));
    return at < 0 ? QString() : mail.mid(at + 1);
}

// The reply of a change: false after its message (61451 for none).
bool ChangeSucceeded(QWidget* parent, const std::string& reply, bool& answered) {
    const KitReply judged = JudgeKitReply(reply);
    answered = judged.kind != KitReply::Empty;
    if (!answered) {
        KitReportNoReply(parent);
        return false;
    }
    if (judged.Ok())
        return true;
    ShowContactResult(parent, judged.resultText);
    return false;
}
} // namespace

void ShowContactResult(QWidget* parent, const std::string& result) {
    static const struct {
        const char* code;
        int message;
    } kCodes[] = {{"80", 62758}, {"81", 62758}, {"82", 62759}, {"83", 62761},
                  {"84", 62760}, {"85", 62764}, {"86", 62762}, {"87", 62763}};
    for (const auto& code : kCodes)
        if (QString::fromStdString(result).compare(QLatin1String(code.code), Qt::CaseInsensitive) == 0) {
            KitMessage(parent, code.message, QMessageBox::Information);
            return;
        }
    KitMessage(parent, QString::fromStdString(result), QMessageBox::Critical);
}

CContactView::CContactView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1355, parent) {
    auto* top = new QWidget(this);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    m_domainBox = new QComboBox(top);
    m_domainBox->setObjectName(QStringLiteral("1470"));
    row->addWidget(new QLabel(KitString(61281), top));
    row->addWidget(m_domainBox);
    row->addStretch(1);
    AddAboveList(top);
    AddColumn(62755, 100);
    AddColumn(62847, 100);
    AddColumn(62756, 120);
    AddColumn(62757, 150);
    AddColumn(62799, 100);
    AddButton(1356, KitText::Add, AddRole);
    AddButton(1357, KitText::Modify, ModifyRole);
    AddButton(1358, KitText::Delete, DeleteRole);
    AddButton(1428, 90715, OtherRole, [this] { OnImport(); });
    AddButton(1257, 90716, OtherRole, [this] { OnExport(); });
    AddButton(1359, KitText::Refresh, RefreshRole);
    m_enterModifies = false;
    DisableSelectionButtons();
    connect(m_domainBox, &QComboBox::currentIndexChanged, this, [this](int) { OnSelchangeDomain(); });
}

void CContactView::ClearCaches() {
    m_contacts.clear();
}

void CContactView::Load() {
    const std::string reply = SendAdminRequest(CAdminRequest(129, 15).Bare());
    const KitReply judged = JudgeKitReply(reply);
    if (judged.kind == KitReply::Empty) {
        KitReportNoReply(this);
        return;
    }
    if (!judged.Ok()) {
        ShowContactResult(this, judged.resultText);
        return;
    }
    for (const auto& [list, type] : {std::pair{"account", 1}, std::pair{"sysaccount", 0}}) {
        CXmlDoc doc;
        if (!OpenKitReply(reply, doc) || !doc.FindChildElem(list))
            continue;
        doc.IntoElem();
        while (doc.FindChildElem("item")) {
            ContactItem contact;
            if (!ParseContactItem(contact, doc.GetChildSubDoc()))
                continue; // an entry without a name is dropped
            contact.type = type;
            m_contacts.push_back(contact);
        }
    }
    std::vector<DomainItem> domains;
    m_displayNames.clear();
    m_domainNames.clear();
    if (CAdminClient().ListDomains(domains) == CAdminClient::Done)
        for (const DomainItem& domain : domains) {
            const QString name = QString::fromStdString(domain.domain);
            m_displayNames << (domain.type == 1 ? QStringLiteral("*") + name : name);
            m_domainNames << name;
        }
    FillDomainBox();
}

void CContactView::FillDomainBox() {
    const QSignalBlocker block(m_domainBox);
    m_domainBox->clear();
    QStringList names = m_displayNames;
    names.sort(Qt::CaseInsensitive); // "#" and "*" sort before the names
    m_domainBox->addItem(KitString(62874));
    m_domainBox->addItems(names);
    KitFitChoices(m_domainBox); // "#Outside Contact" whole
    m_domainBox->setCurrentIndex(0);
    OnSelchangeDomain();
}

void CContactView::OnSelchangeDomain() {
    const QString text = m_domainBox->currentText();
    if (text.isEmpty())
        return;
    List()->ClearRows();
    const bool outside = text.startsWith(QLatin1Char('#'));
    const bool primary = text.startsWith(QLatin1Char('*'));
    const QString typeText = KitString(outside ? 62801 : 62800);
    for (const ContactItem& contact : m_contacts) {
        bool listed = false;
        const bool hasAt = contact.mail.contains(QLatin1Char('@'));
        if (outside)
            listed = contact.type == 1 ||
                     (hasAt && !m_domainNames.contains(DomainOf(contact.mail), Qt::CaseInsensitive));
        else if (contact.type == 1)
            listed = false;
        else if (primary)
            listed = hasAt && contact.uid != contact.mail;
        else
            listed = contact.uid == contact.mail && hasAt &&
                     DomainOf(contact.mail).compare(text, Qt::CaseInsensitive) == 0;
        if (!listed)
            continue;
        const int image = contact.type == 1 ? kContactImage : kAccountImage;
        List()->InsertRow({contact.cn, contact.type == 1 ? QString() : contact.sn, contact.telephonenumber,
                           contact.mail, typeText},
                          image, image);
    }
    DisableSelectionButtons();
}

void CContactView::UpdateButtons() {
    const QList<int> rows = List()->SelectedRows();
    const int image = rows.size() == 1 ? List()->Row(rows.front())->data(0, Qt::UserRole).toInt() : 0;
    const bool known = image == kContactImage || image == kAccountImage;
    Button(1357)->setEnabled(rows.size() == 1 && known);
    Button(1358)->setEnabled(rows.size() > 1 || (rows.size() == 1 && known));
}

void CContactView::OnAdd() {
    CContactSheet sheet(KitString(90710), this);
    sheet.SetMode(CKitSheet::Wizard);
    sheet.SetFinishAlwaysShown(true);
    if (KitExec(sheet) != QDialog::Accepted)
        return;
    ContactItem contact;
    sheet.GetContact(contact);
    CAdminRequest request(129, 10);
    request.Open("account");
    if (!BuildContactItemXml(request, contact))
        return;
    bool answered = false;
    if (!ChangeSucceeded(this, SendAdminRequest(request.Bare()), answered)) {
        if (answered)
            Refresh();
        return;
    }
    m_contacts.push_back(contact);
    FillDomainBox();
}

void CContactView::OnModify() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = List()->Row(rows.front());
    const int image = row->data(0, Qt::UserRole).toInt();
    if (image != kContactImage && image != kAccountImage)
        return;
    const int type = image == kContactImage ? 1 : 0;
    const QString name = row->text(0), mail = row->text(3);
    auto found = std::find_if(m_contacts.begin(), m_contacts.end(), [&](const ContactItem& c) {
        return c.type == type && c.cn == name && (type == 1 || c.mail == mail);
    });
    if (found == m_contacts.end())
        return;
    ContactItem copy = *found;
    CContactSheet sheet(name, this);
    sheet.SetMode(CKitSheet::Tabbed);
    sheet.SetContact(copy, false);
    if (KitExec(sheet) != QDialog::Accepted || type != 1)
        return; // an account's data is changed in the Users view
    sheet.GetContact(copy);
    CAdminRequest request(129, 12);
    request.Open("account");
    if (!BuildContactItemXml(request, copy))
        return;
    bool answered = false;
    ChangeSucceeded(this, SendAdminRequest(request.Bare()), answered);
    if (answered)
        Refresh();
}

void CContactView::OnDelete() {
    const QList<int> rows = ConfirmedSelection(KitText::DeleteConfirm);
    if (rows.isEmpty())
        return;
    CAdminRequest request(129, 11);
    std::vector<std::string> uids;
    for (int index : rows) {
        QTreeWidgetItem* row = List()->Row(index);
        const int image = row->data(0, Qt::UserRole).toInt();
        if (image == kContactImage) {
            request.Text("cn", row->text(0).toStdString());
        } else if (image == kAccountImage) {
            for (const ContactItem& c : m_contacts)
                if (c.type == 0 && c.cn == row->text(0) && c.mail == row->text(3)) {
                    uids.push_back(c.uid.toStdString());
                    break;
                }
        }
    }
    request.Open("sys");
    for (const std::string& uid : uids)
        request.Text("item", uid);
    request.Close();
    bool answered = false;
    ChangeSucceeded(this, SendAdminRequest(request.Bare()), answered);
    if (answered)
        Refresh();
}

void CContactView::OnImport() {
    CContactImportSheet sheet(this);
    if (KitExec(sheet) == QDialog::Accepted)
        Refresh();
}

void CContactView::OnExport() {
    CExportContactDlg dialog(m_contacts, this);
    KitExec(dialog);
}

void RegisterContactView() {
    RegisterContactStrings();
    RegisterConnectedView(29, [](IViewConnection& c) { return std::make_unique<CContactView>(&c); });
}
