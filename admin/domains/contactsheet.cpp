#include "admin/domains/contactsheet.h"

#include <QGridLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitstrings.h"

namespace {

// Punctuation that the directory name of an entry cannot hold is dropped as typed.
const QRegularExpression kContactName(QStringLiteral("[^!-\\-/:-@\\[-`{-\\x7f]*"));
const QRegularExpression kAddressChars(QStringLiteral("[A-Za-z0-9._@-]*"));

QString TrimSpaces(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// ---- General

CContactGeneralPage::CContactGeneralPage() : CKitPage(KitString(90711)) {}

void CContactGeneralPage::BuildControls() {
    auto* layout = new QGridLayout(this);
    m_name = KitEdit(1138, 0, KitPlain, this);
    m_name->setMaxLength(32767);
    m_name->setValidator(new QRegularExpressionValidator(kContactName, m_name));
    m_mail = KitEdit(1055, 0, KitPlain, this);
    m_mail->setMaxLength(32767);
    m_mail->setValidator(new QRegularExpressionValidator(kAddressChars, m_mail));
    m_add = KitButton(2069, KitString(KitText::Add), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("1360"));
    m_delete = KitButton(1236, KitString(KitText::Delete), this);
    m_up = KitButton(1408, KitString(KitText::Up), this);
    m_down = KitButton(1409, KitString(KitText::Down), this);
    auto* note = new QLabel(KitString(90714), this);
    note->setObjectName(QStringLiteral("1410"));
    m_note = note;
    layout->addWidget(new QLabel(KitTr("User name:"), this), 0, 0);
    layout->addWidget(m_name, 0, 1, 1, 2);
    layout->addWidget(new QLabel(KitTr("E-mail:"), this), 1, 0);
    layout->addWidget(m_mail, 1, 1);
    layout->addWidget(m_add, 1, 2);
    layout->addWidget(m_list, 2, 1, 4, 1);
    layout->addWidget(m_delete, 2, 2);
    layout->addWidget(m_up, 3, 2);
    layout->addWidget(m_down, 4, 2);
    layout->addWidget(m_note, 6, 0, 1, 3);
    layout->setRowStretch(5, 1);
    connect(m_mail, &QLineEdit::textChanged, this, [this] { UpdateAdd(); });
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (!IsNewAddressValid(m_mail->text()))
            return;
        m_list->addItem(m_mail->text());
        m_mail->clear();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentRow();
        if (row < 0 || !m_list->currentItem()->isSelected())
            return;
        delete m_list->takeItem(row);
        m_list->clearSelection();
        m_list->setCurrentRow(-1);
        UpdateAdd();
    });
    connect(m_up, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { Move(1); });
}

void CContactGeneralPage::Move(int step) {
    const int row = m_list->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= m_list->count())
        return;
    QListWidgetItem* item = m_list->takeItem(row);
    m_list->insertItem(target, item);
    m_list->setCurrentRow(target);
}

bool CContactGeneralPage::IsNewAddressValid(const QString& text) const {
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (text.isEmpty() || at <= 0 || at == text.size() - 1 || text.indexOf(QLatin1Char('@'), at + 1) >= 0 ||
        text.contains(QLatin1Char(';')))
        return false;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->text().compare(text, Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

void CContactGeneralPage::UpdateAdd() {
    m_add->setEnabled(type == 1 && IsNewAddressValid(m_mail->text()));
}

void CContactGeneralPage::ShowValues() {
    m_name->setText(name);
    m_name->setReadOnly(!newEntry || type != 1);
    m_list->clear();
    m_list->addItems(addresses.split(QLatin1Char(';'), Qt::SkipEmptyParts));
    const bool account = type != 1;
    m_mail->setReadOnly(account);
    for (QWidget* control : {static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_delete),
                             static_cast<QWidget*>(m_up), static_cast<QWidget*>(m_down)})
        control->setEnabled(!account);
    m_note->setVisible(!newEntry && account);
    UpdateAdd();
}

void CContactGeneralPage::StoreValues() {
    if (!IsBuilt())
        return;
    name = TrimSpaces(m_name->text());
    QStringList list;
    for (int i = 0; i < m_list->count(); ++i)
        list << m_list->item(i)->text();
    addresses = list.join(QLatin1Char(';'));
}

bool CContactGeneralPage::LeavePage() {
    StoreValues();
    return !name.isEmpty(); // an empty name keeps the page, silently
}

// ---- Home and Business

CContactFieldsPage::CContactFieldsPage(const QString& caption, std::vector<Field> fields)
    : CKitPage(caption), m_fields(std::move(fields)) {}

void CContactFieldsPage::BuildControls() {
    // Two columns of single-line fields; a street address takes a whole row.
    auto* grid = new QGridLayout(this);
    int row = 0, column = 0;
    for (const Field& field : m_fields) {
        QWidget* edit = nullptr;
        if (field.multiLine) {
            auto* text = new QTextEdit(this);
            text->setAcceptRichText(false);
            text->setObjectName(QString::number(field.id));
            text->setMinimumHeight(52);
            text->setMaximumHeight(80);
            edit = text;
            if (column != 0)
                ++row;
            grid->addWidget(new QLabel(KitTr(field.label), this), row, 0, Qt::AlignTop);
            grid->addWidget(edit, row++, 1, 1, 3);
            column = 0;
        } else {
            auto* line = KitEdit(field.id, 0, KitPlain, this);
            line->setMaxLength(32767);
            edit = line;
            grid->addWidget(new QLabel(KitTr(field.label), this), row, column * 2);
            grid->addWidget(edit, row, column * 2 + 1);
            column = 1 - column;
            if (column == 0)
                ++row;
        }
        m_edits.push_back(edit);
    }
    grid->setRowStretch(row + 1, 1);
}

void CContactFieldsPage::ShowValues() {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const QString& value = values.*m_fields[i].member;
        if (auto* text = qobject_cast<QTextEdit*>(m_edits[i])) {
            text->setPlainText(value);
            text->setReadOnly(type != 1);
        } else if (auto* line = qobject_cast<QLineEdit*>(m_edits[i])) {
            line->setText(value);
            line->setReadOnly(type != 1);
        }
    }
}

void CContactFieldsPage::StoreValues() {
    if (!IsBuilt())
        return;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        QString& value = values.*m_fields[i].member;
        if (auto* text = qobject_cast<QTextEdit*>(m_edits[i]))
            value = text->toPlainText();
        else if (auto* line = qobject_cast<QLineEdit*>(m_edits[i]))
            value = line->text();
    }
}

// ---- the sheet

CContactSheet::CContactSheet(const QString& caption, QWidget* parent) : CKitSheet(caption, parent) {
    using C = ContactItem;
    m_general = new CContactGeneralPage;
    // The old forms reuse ids across the two pages; each page is a window of its own.
    m_home =
        new CContactFieldsPage(KitString(90712), {{1362, "Telephone:", &C::homephone, false},
                                                  {1139, "Fax:", &C::otherfacsimiletelephonenumber, false},
                                                  {1194, "Mobile:", &C::mobile, false},
                                                  {1363, "Street address:", &C::homepostaladdress, true}});
    m_business =
        new CContactFieldsPage(KitString(90713), {{1368, "Company:", &C::o, false},
                                                  {1363, "Country/Region:", &C::c, false},
                                                  {1364, "Post code:", &C::postalcode, false},
                                                  {1337, "State/Province:", &C::st, false},
                                                  {1338, "City:", &C::l, false},
                                                  {1367, "Street address:", &C::postaladdress, true},
                                                  {1369, "Job title:", &C::title, false},
                                                  {1370, "Department:", &C::ou, false},
                                                  {1199, "Office:", &C::physicaldeliveryofficename, false},
                                                  {1362, "Phone:", &C::telephonenumber, false},
                                                  {1139, "Fax:", &C::facsimiletelephonenumber, false},
                                                  {1374, "Pager:", &C::pager, false},
                                                  {1375, "IP phone:", &C::ipphone, false}});
    AddPage(m_general);
    AddPage(m_home);
    AddPage(m_business);
}

void CContactSheet::SetContact(const ContactItem& contact, bool newEntry) {
    m_general->name = contact.cn;
    m_general->addresses = contact.mail;
    m_general->newEntry = newEntry;
    m_general->type = contact.type;
    m_home->values = contact;
    m_home->type = contact.type;
    m_business->values = contact;
    m_business->type = contact.type;
}

void CContactSheet::GetContact(ContactItem& contact) const {
    const QString uid = contact.uid;
    contact = m_business->values;
    for (auto member : {&ContactItem::homephone, &ContactItem::otherfacsimiletelephonenumber,
                        &ContactItem::mobile, &ContactItem::homepostaladdress})
        contact.*member = m_home->values.*member;
    contact.type = 1;
    contact.cn = contact.sn = m_general->name;
    contact.mail = m_general->addresses;
    contact.uid = uid;
}
