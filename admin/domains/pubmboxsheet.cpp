#include "admin/domains/pubmboxsheet.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/adminclient.h"
#include "admin/client/admintext.h"
#include "admin/client/inputcheck.h"
#include "admin/kit/kitlistview.h"
#include "admin/kit/kitstrings.h"

namespace {

KitSortState g_accountSort; // the account list's header, shared by every sheet
constexpr int kUserImage = 26;
constexpr int kSizeTooLarge = 90400;

// The entry's domain part after its first "@", and the name part before it.
bool SplitEntry(const QString& entry, QString& name, QString& domain) {
    const int at = entry.indexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    name = entry.left(at);
    domain = entry.mid(at + 1);
    return true;
}

int FindEntry(const QListWidget* list, const QString& entry) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().compare(entry, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Typed characters the name edit lets through (the account edit of the Permissions page).
class CNameCharEdit : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const QString text = event->text();
        if (text.size() == 1 && text[0].isPrint() && !CInputCheck::IsNameEditChar(text[0].unicode()))
            return;
        if (text.size() == 1 && text[0].isUpper()) {
            insert(text.toLower());
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

CFolderNameEdit::CFolderNameEdit(int id, QWidget* parent) : QLineEdit(parent) {
    setObjectName(QString::number(id));
}

void CFolderNameEdit::keyPressEvent(QKeyEvent* event) {
    static const QString kRefused = QStringLiteral("/\\:*?\"<>|,#'~`! ");
    const QString text = event->text();
    if (text.size() == 1 && kRefused.contains(text[0]))
        return;
    QLineEdit::keyPressEvent(event);
}

CPubMailboxPage1::CPubMailboxPage1() : CKitPage(KitString(90401)) {}

void CPubMailboxPage1::SetData(const PublicMailboxItem& item, bool add) {
    m_name = PublicMailboxDisplayName(item.name);
    m_count = item.maxcount;
    m_size = item.maxsize;
    // The exact-multiple rule: an untouched size comes back as stored (1536 bytes stays 1536).
    m_sizeValue = KitSplitUnits(KitQuotaUnits(true), static_cast<uint64_t>(std::max<int64_t>(0, m_size)));
    m_add = add;
}

void CPubMailboxPage1::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_nameEdit = new CFolderNameEdit(1381, this);
    form->addRow(KitTr("Public mailbox name:"), m_nameEdit);
    layout->addLayout(form);
    auto* quota = new QGroupBox(KitTr("Quota"), this);
    auto* grid = new QGridLayout(quota);
    m_sizeField = new CKitUnitField(1379, 1153, KitQuotaUnits(true), quota);
    m_countEdit = KitEdit(1380, 10, KitDigits, quota);
    grid->addWidget(new QLabel(KitTr("Mailbox quota:"), quota), 0, 0);
    grid->addWidget(m_sizeField, 0, 1);
    grid->addWidget(new QLabel(KitTr("(0 = unlimited)"), quota), 0, 2);
    grid->addWidget(new QLabel(KitTr("Max. number of messages:"), quota), 1, 0);
    grid->addWidget(m_countEdit, 1, 1);
    grid->addWidget(new QLabel(KitTr("(0 = unlimited)"), quota), 1, 2);
    layout->addWidget(quota);
    layout->addStretch(1);
}

void CPubMailboxPage1::ShowValues() {
    m_nameEdit->setText(m_name);
    m_nameEdit->setReadOnly(!m_add);
    m_countEdit->setText(QString::number(m_count));
    m_sizeField->SetValue(m_sizeValue);
}

void CPubMailboxPage1::StoreValues() {
    if (!IsBuilt())
        return;
    m_name = m_nameEdit->text();
    m_sizeValue = m_sizeField->Value();
}

bool CPubMailboxPage1::Validate() {
    if (!IsBuilt())
        return true;
    StoreValues();
    int64_t count = 0;
    if (!KitGetNumber(this, m_countEdit, 0, INT32_MAX, count))
        return false;
    if (m_sizeValue.text.trimmed().isEmpty()) {
        KitMessage(this, KitText::NeedInteger, QMessageBox::Warning);
        m_sizeField->Edit()->setFocus();
        return false;
    }
    const uint64_t size = KitJoinUnits(KitQuotaUnits(true), m_sizeValue);
    if (size > static_cast<uint64_t>(kPublicMailboxMaxSize)) {
        KitMessage(this, kSizeTooLarge, QMessageBox::Warning);
        m_sizeField->Edit()->setFocus();
        return false;
    }
    if (m_name.isEmpty()) {
        KitMessage(this, 62791, QMessageBox::Warning);
        m_nameEdit->setFocus();
        return false;
    }
    m_count = count;
    m_size = static_cast<int64_t>(size);
    return true;
}

void CPubMailboxPage1::GetData(PublicMailboxItem& item) {
    if (m_add && !m_name.startsWith(QLatin1Char('@')))
        m_name.prepend(QLatin1Char('@'));
    item.name = PublicMailboxStoredName(m_name);
    item.maxcount = m_count;
    item.maxsize = m_size;
}

CPubMailboxPage2::CPubMailboxPage2(IViewConnection* connection)
    : CKitPage(KitString(90402)), m_connection(connection) {}

void CPubMailboxPage2::SetData(const PublicMailboxItem& item) {
    m_lists3[0] = item.readlist;
    m_lists3[1] = item.writelist;
    m_lists3[2] = item.allowlist;
}

void CPubMailboxPage2::GetData(PublicMailboxItem& item) {
    // Once the page was built its lists are what the administrator set, whichever page the
    // sheet ended on.
    if (IsBuilt())
        CollectRightLists();
    item.readlist = m_lists3[0];
    item.writelist = m_lists3[1];
    item.allowlist = m_lists3[2];
}

void CPubMailboxPage2::BuildControls() {
    auto* layout = new QGridLayout(this);
    layout->addWidget(
        new QLabel(KitTr("Input account (Note: \"@domain\" means all the accounts in this domain)"), this), 0,
        0, 1, 3);
    m_typed = new CNameCharEdit(this);
    m_typed->setObjectName(QStringLiteral("1375"));
    layout->addWidget(m_typed, 1, 0);
    layout->addWidget(new QLabel(KitTr("Select account"), this), 2, 0);
    m_accountList = new CKitReportList(1060, this);
    m_accountList->AddColumn(KitString(61263), 80);
    m_accountList->AddColumn(KitString(61281), 100);
    m_accountList->AddColumn(KitString(61264), 100);
    m_accountList->AddColumn(KitString(62777), 100);
    connect(m_accountList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_accountList->SortByHeaderClick(column, g_accountSort); });
    layout->addWidget(m_accountList, 3, 0, 9, 1);

    static const char* const kCaptions[3] = {QT_TRANSLATE_NOOP("Admin", "Read only"),
                                             QT_TRANSLATE_NOOP("Admin", "Read/Write"),
                                             QT_TRANSLATE_NOOP("Admin", "Read/Write/Delete")};
    static const int kIds[3][3] = {{1376, 1377, 1378}, {1312, 2071, 2072}, {1311, 2073, 2074}};
    for (int i = 0; i < 3; ++i) {
        auto* add = KitButton(kIds[i][1], KitTr("Add ->"), this);
        auto* remove = KitButton(kIds[i][2], KitTr("<- Delete"), this);
        m_lists[i] = new QListWidget(this);
        m_lists[i]->setObjectName(QString::number(kIds[i][0]));
        m_lists[i]->setSelectionMode(QAbstractItemView::MultiSelection);
        auto* buttons = new QVBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        layout->addWidget(new QLabel(KitTr(kCaptions[i]), this), 1 + i * 4, 2);
        layout->addLayout(buttons, 2 + i * 4, 1, 3, 1);
        layout->addWidget(m_lists[i], 2 + i * 4, 2, 3, 1);
        connect(add, &QPushButton::clicked, this, [this, i] { AddToList(i); });
        connect(remove, &QPushButton::clicked, this, [this, i] { RemoveFromList(i); });
    }
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(2, 2);

    if (m_connection) {
        m_mainDomain = m_connection->GetMainDomain();
        m_userType = m_connection->GetUserType();
        m_adminRange = m_connection->GetAdminRange();
    }
    LoadAccounts();
    FillRightLists();
}

void CPubMailboxPage2::LoadAccounts() {
    m_accounts.clear();
    if (CAdminClient().ListUsers(m_accounts) != 0) {
        m_accounts.clear();
        return;
    }
    m_accountList->ClearRows();
    for (const UserItem& account : m_accounts) {
        const QString domain = account.domain.empty() ? m_mainDomain : QString::fromStdString(account.domain);
        if (m_userType == 1 && !InRange(m_adminRange, domain))
            continue;
        m_accountList->InsertRow({QString::fromStdString(account.name), domain,
                                  QString::fromStdString(account.fullname),
                                  QString::fromStdString(account.organizationunit)},
                                 kUserImage);
    }
    m_accountList->SortBy(0, true);
}

void CPubMailboxPage2::FillRightLists() {
    for (int i = 0; i < 3; ++i) {
        m_lists[i]->clear();
        for (const std::string& piece : SplitWideString(m_lists3[i], ";", true)) {
            QString entry = QString::fromStdString(piece);
            if (!entry.contains(QLatin1Char('@')))
                entry += QLatin1Char('@') + m_mainDomain;
            if (FindEntry(m_lists[i], entry) < 0)
                m_lists[i]->addItem(entry);
        }
    }
}

void CPubMailboxPage2::CollectRightLists() {
    for (int i = 0; i < 3; ++i) {
        QStringList entries;
        for (int row = 0; row < m_lists[i]->count(); ++row) {
            const QString entry = m_lists[i]->item(row)->text();
            QString name, domain;
            if (!SplitEntry(entry, name, domain) || !SameDomain(domain, m_mainDomain) || name.isEmpty() ||
                name == QLatin1String("*"))
                entries << entry;
            else
                entries << name;
        }
        m_lists3[i] = entries.join(QLatin1Char(';')).toStdString();
    }
}

bool CPubMailboxPage2::CheckAccount(const QString& text) const {
    const auto hasAccount = [this](const QString& name, const QString& domain) {
        for (const UserItem& account : m_accounts) {
            const QString accountDomain = QString::fromStdString(account.domain);
            if (QString::fromStdString(account.name).compare(name, Qt::CaseInsensitive) == 0 &&
                (domain.isEmpty() ? accountDomain.isEmpty() : SameDomain(accountDomain, domain)))
                return true;
        }
        return false;
    };
    QString name, domain;
    if (!SplitEntry(text, name, domain))
        return hasAccount(text, QString());
    if (SameDomain(domain, m_mainDomain))
        domain.clear();
    if (!name.isEmpty())
        return hasAccount(name, domain);
    // "@domain": every account of a domain the server has.
    if (text.size() == 1)
        return false;
    if (domain.isEmpty())
        return true; // the primary domain
    for (const UserItem& account : m_accounts)
        if (SameDomain(QString::fromStdString(account.domain), domain))
            return true;
    return false;
}

QString CPubMailboxPage2::GetAccountsToAdd() {
    const QString typed = m_typed->text().trimmed();
    if (typed.isEmpty()) {
        QStringList entries;
        for (int row : m_accountList->SelectedRows()) {
            QTreeWidgetItem* item = m_accountList->Row(row);
            const QString domain = item->text(1).isEmpty() ? m_mainDomain : item->text(1);
            entries << item->text(0) + QLatin1Char('@') + domain;
        }
        return entries.join(QLatin1Char(';'));
    }
    if (!CheckAccount(typed))
        return {};
    return typed.contains(QLatin1Char('@')) ? typed : typed + QLatin1Char('@') + m_mainDomain;
}

void CPubMailboxPage2::AddToList(int list) {
    const QString entries = GetAccountsToAdd();
    if (entries.isEmpty())
        return;
    for (const QString& entry : entries.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // One level of right per account: placing it here takes it from the other two lists.
        for (int other = 0; other < 3; ++other) {
            if (other == list)
                continue;
            const int row = FindEntry(m_lists[other], entry);
            if (row >= 0)
                delete m_lists[other]->takeItem(row);
        }
        if (FindEntry(m_lists[list], entry) < 0)
            m_lists[list]->addItem(entry);
    }
    m_typed->clear();
}

void CPubMailboxPage2::RemoveFromList(int list) {
    for (QListWidgetItem* item : m_lists[list]->selectedItems())
        delete m_lists[list]->takeItem(m_lists[list]->row(item));
}

CPubMailboxSheet::CPubMailboxSheet(const QString& caption, IViewConnection* connection, QWidget* parent)
    : CKitSheet(caption, parent), m_page1(new CPubMailboxPage1), m_page2(new CPubMailboxPage2(connection)) {
    AddPage(m_page1);
    AddPage(m_page2);
}

void CPubMailboxSheet::OnInitDialog() {
    CKitSheet::OnInitDialog();
    resize(680, 460); // room for the account list beside the three right lists
}

void CPubMailboxSheet::SetData(const PublicMailboxItem& item, bool add) {
    m_item = item;
    m_page1->SetData(m_item, add);
    m_page2->SetData(m_item);
}

void CPubMailboxSheet::GetData(PublicMailboxItem& item) {
    m_page1->GetData(m_item);
    m_page2->GetData(m_item);
    item = m_item;
}
