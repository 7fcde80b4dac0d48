#include "admin/kit/kitfields.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QHeaderView>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

// Lower-cases what is typed, and with digits refuses everything else.
class CKitTextValidator : public QValidator {
  public:
    CKitTextValidator(bool lower, bool digits, bool phone, QObject* parent)
        : QValidator(parent), m_lower(lower), m_digits(digits), m_phone(phone) {}
    State validate(QString& input, int&) const override {
        if (m_digits || m_phone) {
            for (qsizetype i = 0; i < input.size(); ++i)
                if ((input[i] < QLatin1Char('0') || input[i] > QLatin1Char('9')) &&
                    !(m_phone && i == 0 && input[i] == QLatin1Char('+')))
                    return Invalid;
        }
        if (m_lower)
            input = input.toLower();
        return Acceptable;
    }

  private:
    bool m_lower, m_digits, m_phone;
};

} // namespace

QLineEdit* KitEdit(int id, int maxLength, unsigned flags, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    if (flags & (KitLowerCase | KitDigits | KitPhone))
        edit->setValidator(
            new CKitTextValidator(flags & KitLowerCase, flags & KitDigits, flags & KitPhone, edit));
    edit->setReadOnly(flags & KitReadOnly);
    if (flags & KitPassword)
        edit->setEchoMode(QLineEdit::Password);
    if (flags & KitPath) {
        edit->setProperty("kitPath", true);
        // The text room plus the frame and the edit's own margins, as QLineEdit sizes itself.
        const QMargins margins = edit->textMargins();
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(KitUsualPath()) + margins.left() +
                              margins.right() + 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                              6);
    }
    return edit;
}

void KitFitChoices(QComboBox* box) {
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        const int icon = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)) + icon);
    }
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    const QSize needed = box->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                        QSize(widest, box->fontMetrics().height()), box);
    box->setMinimumWidth(needed.width());
    // The rows around it take the new width also when the box was filled while hidden.
    for (QWidget* widget = box; widget && !widget->isWindow(); widget = widget->parentWidget())
        widget->updateGeometry();
}

QString KitUsualPath() {
    return QStringLiteral("/home/administrator/Documents/mail/import-users.csv");
}

QTextEdit* KitMultiEdit(int id, int maxLength, QWidget* parent) {
    auto* edit = new QTextEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setAcceptRichText(false);
    if (maxLength > 0)
        QObject::connect(edit, &QTextEdit::textChanged, edit, [edit, maxLength] {
            const QString text = edit->toPlainText();
            if (text.size() > maxLength) {
                edit->setPlainText(text.left(maxLength));
                QTextCursor cursor = edit->textCursor();
                cursor.movePosition(QTextCursor::End);
                edit->setTextCursor(cursor);
            }
        });
    return edit;
}

QCheckBox* KitCheck(int id, const QString& caption, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::number(id));
    return box;
}

QRadioButton* KitRadio(int id, const QString& caption, QWidget* parent) {
    auto* radio = new QRadioButton(caption, parent);
    radio->setObjectName(QString::number(id));
    return radio;
}

QComboBox* KitCombo(int id, const QStringList& entries, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::number(id));
    box->addItems(entries);
    return box;
}

QPushButton* KitButton(int id, const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    return button;
}

QWidget* KitWithNote(QWidget* field, const QString& note) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field, 1);
    row->addWidget(new QLabel(note));
    return box;
}

void KitSetLimit(QLineEdit* edit, int maxLength) {
    if (edit->text().size() > maxLength)
        edit->setText(edit->text().left(maxLength));
    edit->setMaxLength(maxLength);
}

void KitShowText(QLineEdit* edit, const QString& text, int maxLength) {
    edit->setMaxLength(std::max(maxLength, static_cast<int>(text.size())));
    edit->setText(text);
}

void KitShowLines(QTextEdit* edit, const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    edit->setPlainText(lines);
}

QString KitLines(const QTextEdit* edit) {
    QString text = edit->toPlainText();
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

bool KitCheckLength(QWidget* parent, QLineEdit* edit, int maxLength) {
    if (edit->text().size() <= maxLength)
        return true;
    KitMessage(parent, KitString(KitText::TooLong, QString::number(maxLength)), QMessageBox::Warning);
    edit->setFocus();
    return false;
}

bool KitCheckLength(QWidget* parent, QTextEdit* edit, int maxLength) {
    if (edit->toPlainText().size() <= maxLength)
        return true;
    KitMessage(parent, KitString(KitText::TooLong, QString::number(maxLength)), QMessageBox::Warning);
    edit->setFocus();
    return false;
}

bool KitGetNumber(QWidget* parent, QLineEdit* edit, int64_t min, int64_t max, int64_t& value) {
    bool ok = false;
    const qlonglong number = edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
        KitMessage(parent, KitText::NeedInteger, QMessageBox::Warning);
        edit->setFocus();
        return false;
    }
    if (number < min || number > max) {
        KitMessage(parent, KitString(KitText::IntegerRange, QString::number(min), QString::number(max)),
                   QMessageBox::Warning);
        edit->setFocus();
        return false;
    }
    value = number;
    return true;
}

uint64_t KitLeadingNumber(const QString& text) {
    uint64_t value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        if (value > (UINT64_MAX - 9) / 10)
            return UINT64_MAX;
        value = value * 10 + static_cast<uint64_t>(c.unicode() - '0');
    }
    return value;
}

KitUnits KitStorageUnits() {
    return {{KitText::UnitGB, 1048576, 3}, {KitText::UnitMB, 1024, 6}, {KitText::UnitKB, 1, 9}};
}

KitUnits KitQuotaUnits(bool wide) {
    if (wide)
        return {{KitText::UnitMB, 1048576, 4}, {KitText::UnitKB, 1024, 7}, {KitText::UnitB, 1, 10}};
    return {{KitText::UnitMB, 1048576, 3}, {KitText::UnitKB, 1024, 6}, {KitText::UnitB, 1, 9}};
}

KitUnits KitDurationUnits(int dayDigits, int hourDigits, int minuteDigits, int secondDigits) {
    return {{KitText::Days, 86400, dayDigits},
            {KitText::Hours, 3600, hourDigits},
            {KitText::Minutes, 60, minuteDigits},
            {KitText::Seconds, 1, secondDigits}};
}

KitUnitValue KitSplitUnits(const KitUnits& units, uint64_t value) {
    if (value == 0 || units.empty())
        return {QStringLiteral("0"), 0};
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].factor != 0 && value % units[i].factor == 0)
            return {QString::number(value / units[i].factor), static_cast<int>(i)};
    return {QString::number(value), static_cast<int>(units.size()) - 1};
}

uint64_t KitJoinUnits(const KitUnits& units, const KitUnitValue& value) {
    if (value.unit < 0 || value.unit >= static_cast<int>(units.size()))
        return 0;
    const uint64_t number = KitLeadingNumber(value.text);
    const uint64_t factor = units[static_cast<size_t>(value.unit)].factor;
    if (factor != 0 && number > UINT64_MAX / factor)
        return UINT64_MAX;
    return number * factor;
}

CKitUnitField::CKitUnitField(int id, int unitId, KitUnits units, QWidget* parent)
    : QWidget(parent), m_units(std::move(units)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edit = KitEdit(id, 0, KitDigits, this);
    m_box = KitCombo(unitId, {}, this);
    for (const KitUnit& unit : m_units)
        m_box->addItem(KitString(unit.stringId));
    m_box->setCurrentIndex(0);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_box);
    ApplyLimit();
    connect(m_box, &QComboBox::currentIndexChanged, this, [this](int) { ApplyLimit(); });
}

void CKitUnitField::ApplyLimit() {
    const int index = m_box->currentIndex();
    if (index >= 0 && index < static_cast<int>(m_units.size()))
        KitSetLimit(m_edit, m_units[static_cast<size_t>(index)].maxDigits);
}

void CKitUnitField::SetValue(const KitUnitValue& value) {
    m_box->setCurrentIndex(value.unit);
    m_edit->setMaxLength(32767);
    m_edit->setText(value.text);
    ApplyLimit();
}

KitUnitValue CKitUnitField::Value() const {
    return {m_edit->text(), m_box->currentIndex()};
}

void CKitUnitField::setEnabled(bool enabled) {
    m_edit->setEnabled(enabled);
    m_box->setEnabled(enabled);
}

CKitUpDown::CKitUpDown(int id, QLineEdit* buddy, int64_t min, int64_t max, bool wrap, QWidget* parent)
    : QWidget(parent), m_buddy(buddy), m_min(min), m_max(max), m_wrap(wrap) {
    setObjectName(QString::number(id));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& [arrow, step] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
        auto* button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setAutoRepeat(true);
        button->setFixedSize(18, 12);
        layout->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, step = step] { StepBy(step); });
    }
}

void CKitUpDown::StepBy(int steps) {
    const uint64_t typed = KitLeadingNumber(m_buddy->text());
    int64_t value =
        typed > static_cast<uint64_t>(m_max) ? m_max : std::max(static_cast<int64_t>(typed), m_min);
    value += steps;
    if (value > m_max)
        value = m_wrap ? m_min : m_max;
    else if (value < m_min)
        value = m_wrap ? m_max : m_min;
    m_buddy->setText(QString::number(value));
}

QWidget* CKitUpDown::WithBuddy() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    row->addWidget(m_buddy);
    row->addWidget(this);
    row->addStretch(1);
    return box;
}

CKitIpEdit::CKitIpEdit(int id, QWidget* parent) : QLineEdit(parent) {
    setObjectName(QString::number(id));
    setMaxLength(15);
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^([0-9]{1,3}(\\.([0-9]{1,3})?){0,3})?$")), this));
}

bool CKitIpEdit::IsComplete() const {
    const QStringList parts = text().trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (part.isEmpty() || !ok || number < 0 || number > 255)
            return false;
    }
    return true;
}

bool CKitIpEdit::Check(QWidget* parent) const {
    if (IsBlank() || IsComplete())
        return true;
    KitMessage(parent, KitText::BadIpAddress, QMessageBox::Warning);
    const_cast<CKitIpEdit*>(this)->setFocus();
    return false;
}

CKitCheckList::CKitCheckList(int id, const QStringList& headers, QWidget* parent) : QTableWidget(parent) {
    setObjectName(QString::number(id));
    setColumnCount(static_cast<int>(headers.size()));
    setHorizontalHeaderLabels(headers);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    horizontalHeader()->setStretchLastSection(true);
}

int CKitCheckList::InsertRow(const QStringList& cells) {
    const int row = rowCount();
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        auto* item = new QTableWidgetItem(column < cells.size() ? cells[column] : QString());
        if (column == 0) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        setItem(row, column, item);
    }
    return row;
}

void CKitCheckList::SetChecked(int row, bool checked) {
    if (QTableWidgetItem* cell = item(row, 0))
        cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

bool CKitCheckList::IsChecked(int row) const {
    QTableWidgetItem* cell = item(row, 0);
    return cell && cell->checkState() == Qt::Checked;
}

void CKitCheckList::SetCellText(int row, int column, const QString& text) {
    if (auto* box = qobject_cast<QComboBox*>(cellWidget(row, column))) {
        box->setCurrentText(text);
        return;
    }
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
    else
        setItem(row, column, new QTableWidgetItem(text));
}

QString CKitCheckList::CellText(int row, int column) const {
    if (auto* box = qobject_cast<QComboBox*>(cellWidget(row, column)))
        return box->currentText();
    QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

void CKitCheckList::SetComboCell(int row, int column, const QStringList& entries, int selection,
                                 int dropHeight) {
    auto* box = new QComboBox;
    box->addItems(entries);
    box->setCurrentIndex(selection);
    if (dropHeight > 0)
        box->setMaxVisibleItems(dropHeight);
    setCellWidget(row, column, box);
}

CKitOrderedList::CKitOrderedList(int id, int upId, int downId, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(this);
    m_list->setObjectName(QString::number(id));
    auto* buttons = new QVBoxLayout;
    m_up = KitButton(upId, KitString(KitText::Up), this);
    m_down = KitButton(downId, KitString(KitText::Down), this);
    buttons->addWidget(m_up);
    buttons->addWidget(m_down);
    buttons->addStretch(1);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    connect(m_up, &QPushButton::clicked, this, [this] { MoveUp(); });
    connect(m_down, &QPushButton::clicked, this, [this] { MoveDown(); });
}

void CKitOrderedList::SetItems(const QStringList& items) {
    m_list->clear();
    m_list->addItems(items);
}

QStringList CKitOrderedList::Items() const {
    QStringList items;
    for (int i = 0; i < m_list->count(); ++i)
        items << m_list->item(i)->text();
    return items;
}

void CKitOrderedList::MoveUp() {
    const int row = m_list->currentRow();
    if (row <= 0)
        return;
    m_list->insertItem(row - 1, m_list->takeItem(row));
    m_list->setCurrentRow(row - 1);
    if (changed)
        changed();
}

void CKitOrderedList::MoveDown() {
    const int row = m_list->currentRow();
    if (row < 0 || row + 1 >= m_list->count())
        return;
    m_list->insertItem(row + 1, m_list->takeItem(row));
    m_list->setCurrentRow(row + 1);
    if (changed)
        changed();
}

CKitAddressList::CKitAddressList(int listId, int editId, int addId, int removeId, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    m_edit = KitEdit(editId, 128, KitLowerCase, this);
    auto* add = KitButton(addId, KitString(KitText::Add), this);
    auto* remove = KitButton(removeId, KitString(KitText::Remove), this);
    row->addWidget(m_edit, 1);
    row->addWidget(add);
    row->addWidget(remove);
    m_list = new QListWidget(this);
    m_list->setObjectName(QString::number(listId));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addLayout(row);
    layout->addWidget(m_list, 1);
    connect(add, &QPushButton::clicked, this, [this] { AddTyped(); });
    connect(remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
}

void CKitAddressList::SetAddresses(const QStringList& addresses) {
    m_list->clear();
    m_list->addItems(addresses);
}

void CKitAddressList::SetJoined(const QString& joined, const QString& sep) {
    SetAddresses(joined.split(sep, Qt::SkipEmptyParts));
}

QStringList CKitAddressList::Addresses() const {
    QStringList addresses;
    for (int i = 0; i < m_list->count(); ++i)
        addresses << m_list->item(i)->text();
    return addresses;
}

QString CKitAddressList::Joined(const QString& sep) const {
    return Addresses().join(sep);
}

bool CKitAddressList::AddTyped() {
    const QString text = m_edit->text().trimmed();
    if (text.isEmpty())
        return false;
    if (!CInputCheck::IsMailAddress(text.toStdString())) {
        KitMessage(this, KitString(KitText::BadAddress, text), QMessageBox::Warning);
        m_edit->setFocus();
        return false;
    }
    for (const QString& existing : Addresses())
        if (existing.compare(text, Qt::CaseInsensitive) == 0)
            return false;
    m_list->addItem(text);
    m_edit->clear();
    if (changed)
        changed();
    return true;
}

void CKitAddressList::RemoveSelected() {
    for (QListWidgetItem* item : m_list->selectedItems())
        delete item;
    if (changed)
        changed();
}

QString KitDateFormat() {
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat).toLower();
    const qsizetype d = format.indexOf(QLatin1Char('d')), m = format.indexOf(QLatin1Char('m')),
                    y = format.indexOf(QLatin1Char('y'));
    if (m >= 0 && (d < 0 || m < d) && (y < 0 || m < y))
        return QStringLiteral("MM/dd/yyyy");
    if (d >= 0 && (m < 0 || d < m) && (y < 0 || d < y))
        return QStringLiteral("dd/MM/yyyy");
    return QStringLiteral("yyyy/MM/dd");
}
