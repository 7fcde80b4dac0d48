#pragma once

// The controls and the data exchange of the views' forms, pages and dialogs. Every control
// carries its control id as its object name, so tests find it by the id of the form.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextEdit>

#include <cstdint>
#include <functional>
#include <vector>

// Edits: flags for KitEdit.
enum KitEditFlags : unsigned {
    KitPlain = 0,
    KitLowerCase = 1, // typed text shown in lower case
    KitDigits = 2,    // digits only
    KitReadOnly = 4,
    KitPassword = 8, // masked
    KitPhone = 16,   // digits after an optional leading "+"
    KitPath = 32,    // a file or folder path: the edit is as wide as a usual path in its font
};
// A line edit with the id and a character limit (the field's capacity: nothing longer fits).
QLineEdit* KitEdit(int id, int maxLength, unsigned flags = KitPlain, QWidget* parent = nullptr);
// The path a KitPath edit is wide enough to show whole.
QString KitUsualPath();
// Makes the list at least as wide as its widest entry needs in its font (call after filling).
void KitFitChoices(QComboBox* box);
// A multi-line plain-text edit with a limit (characters beyond it are cut as typed).
QTextEdit* KitMultiEdit(int id, int maxLength, QWidget* parent = nullptr);
QCheckBox* KitCheck(int id, const QString& caption, QWidget* parent = nullptr);
QRadioButton* KitRadio(int id, const QString& caption, QWidget* parent = nullptr);
QComboBox* KitCombo(int id, const QStringList& entries = {}, QWidget* parent = nullptr);
QPushButton* KitButton(int id, const QString& caption, QWidget* parent = nullptr);
// The field with a note after it on the same line ("(0 = unlimited)", "%").
QWidget* KitWithNote(QWidget* field, const QString& note);
// Cuts the edit to the limit and sets it (a unit change shortens the number).
void KitSetLimit(QLineEdit* edit, int maxLength);
// Shows a stored text whole, also when it is longer than the field's limit (the save's
// KitCheckLength then names the limit instead of the text being cut unseen).
void KitShowText(QLineEdit* edit, const QString& text, int maxLength);
// A multi-line text as stored (CR LF line ends) into the edit, and the edit's text back in
// that form, so a text the administrator did not touch is saved byte for byte.
void KitShowLines(QTextEdit* edit, const QString& text);
QString KitLines(const QTextEdit* edit);

// Data exchange with the messages of the platform (DDX/DDV): each failure shows its message
// with the warning icon, gives the control the focus and returns false.
bool KitCheckLength(QWidget* parent, QLineEdit* edit, int maxLength);                          // 61716
bool KitCheckLength(QWidget* parent, QTextEdit* edit, int maxLength);                          // 61716
bool KitGetNumber(QWidget* parent, QLineEdit* edit, int64_t min, int64_t max, int64_t& value); // 90001/90002
// The leading decimal digits of the text (0 when it does not begin with a digit).
uint64_t KitLeadingNumber(const QString& text);

// The date format of the system's short-date order: "MM/dd/yyyy" (month first), "dd/MM/yyyy"
// (day first) or "yyyy/MM/dd"; for date pickers and the date columns of lists.
QString KitDateFormat();

// Units of a number-with-unit field: caption number, factor to the stored unit, and the
// number of digits the edit takes while this unit is chosen.
struct KitUnit {
    int stringId;
    uint64_t factor;
    int maxDigits;
};
using KitUnits = std::vector<KitUnit>;
// Storage in kilobytes: GB, MB, KB, limits 3, 6, 9.
KitUnits KitStorageUnits();
// Quota in bytes: MB, KB, B, limits 3, 6, 9 or, with wide, 4, 7, 10.
KitUnits KitQuotaUnits(bool wide = false);
// Duration in seconds: days, hours, minutes, seconds.
KitUnits KitDurationUnits(int dayDigits = 4, int hourDigits = 5, int minuteDigits = 6, int secondDigits = 8);

// The page value of a number-with-unit field: the text typed and the chosen unit.
struct KitUnitValue {
    QString text;
    int unit = 0;
};
// The exact-multiple rule: 0 takes the first unit and "0"; else the largest unit of which
// the value is a whole multiple, showing the quotient.
KitUnitValue KitSplitUnits(const KitUnits& units, uint64_t value);
// The text as a decimal number (0 when it does not begin with digits) times the unit.
uint64_t KitJoinUnits(const KitUnits& units, const KitUnitValue& value);

// A digits-only edit (object name id) and a unit box (object name unitId).
class CKitUnitField : public QWidget {
  public:
    CKitUnitField(int id, int unitId, KitUnits units, QWidget* parent = nullptr);
    void SetValue(const KitUnitValue& value);
    KitUnitValue Value() const;
    void SetStored(uint64_t stored) { SetValue(KitSplitUnits(m_units, stored)); }
    uint64_t Stored() const { return KitJoinUnits(m_units, Value()); }
    QLineEdit* Edit() const { return m_edit; }
    QComboBox* UnitBox() const { return m_box; }
    const KitUnits& Units() const { return m_units; }
    void setEnabled(bool enabled);

  private:
    void ApplyLimit();
    KitUnits m_units;
    QLineEdit* m_edit;
    QComboBox* m_box;
};

// The up-down arrows beside a number edit (the old buddy spin): each arrow steps the edit's
// number by one inside [min, max], or around from one end to the other with wrap. What is
// typed is not held to the range: the page clamps or checks it when it saves.
class CKitUpDown : public QWidget {
  public:
    CKitUpDown(int id, QLineEdit* buddy, int64_t min, int64_t max, bool wrap = false,
               QWidget* parent = nullptr);
    void StepBy(int steps);
    // The edit with the arrows after it, for a layout.
    QWidget* WithBuddy();

  private:
    QLineEdit* m_buddy;
    int64_t m_min, m_max;
    bool m_wrap;
};

// An IPv4 address edit: four numbers of 0 to 255 with dots; empty stays empty.
class CKitIpEdit : public QLineEdit {
  public:
    explicit CKitIpEdit(int id, QWidget* parent = nullptr);
    bool IsBlank() const { return text().trimmed().isEmpty(); }
    // Four fields of 0 to 255.
    bool IsComplete() const;
    // Shows 90021 and takes the focus when not blank and not complete.
    bool Check(QWidget* parent) const;
};

// The check-box list of the import wizards (the XListCtrl cells): rows with a check box in
// column 0, texts, and cells that are drop-down lists.
class CKitCheckList : public QTableWidget {
  public:
    CKitCheckList(int id, const QStringList& headers, QWidget* parent = nullptr);
    int InsertRow(const QStringList& cells);
    void SetChecked(int row, bool checked);
    bool IsChecked(int row) const;
    void SetCellText(int row, int column, const QString& text);
    // The cell's text, or the drop-down's current entry.
    QString CellText(int row, int column) const;
    void SetComboCell(int row, int column, const QStringList& entries, int selection, int dropHeight = 0);
    void DeleteAllRows() { setRowCount(0); }
};

// A list box whose order the administrator sets with Up and Down.
class CKitOrderedList : public QWidget {
  public:
    CKitOrderedList(int id, int upId, int downId, QWidget* parent = nullptr);
    QListWidget* List() const { return m_list; }
    void SetItems(const QStringList& items);
    QStringList Items() const;
    void MoveUp();
    void MoveDown();
    std::function<void()> changed; // after a move

  private:
    QListWidget* m_list;
    QPushButton *m_up, *m_down;
};

// A list of mail addresses: an edit, Add and Remove, and the list; each added address is
// checked with CInputCheck::IsMailAddress and a bad one is named in 90020.
class CKitAddressList : public QWidget {
  public:
    CKitAddressList(int listId, int editId, int addId, int removeId, QWidget* parent = nullptr);
    void SetAddresses(const QStringList& addresses);
    // From a text separated by sep (empty pieces left out).
    void SetJoined(const QString& joined, const QString& sep = QStringLiteral(";"));
    QStringList Addresses() const;
    QString Joined(const QString& sep = QStringLiteral(";")) const;
    bool AddTyped();
    void RemoveSelected();
    QListWidget* List() const { return m_list; }
    QLineEdit* Edit() const { return m_edit; }
    std::function<void()> changed;

  private:
    QListWidget* m_list;
    QLineEdit* m_edit;
};
