#pragma once

// The parts the import wizards share: the "Select File" page (file, comment and separator
// characters) and the field map list whose rows carry a check box and a drop-down of the
// target fields.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <vector>

#include "admin/kit/kitdialog.h"

// "Select File": on Next an empty file (61689) or an empty "other" character (61690, 61691)
// keeps the page. The callers' string tables hold those texts.
class CKitImportFilePage : public CKitPage {
  public:
    // filterId: the old pipe filter text of the file dialog.
    CKitImportFilePage(const QString& caption, int filterId);
    QString path;
    QChar comment = QLatin1Char('#');
    QChar separator = QLatin1Char(',');

    void BuildControls() override;
    void ShowValues() override;
    void StoreValues() override;
    bool LeavePage() override;
    bool WizardBackAllowed() const override { return false; }

  private:
    int m_filterId;
    int m_commentChoice = 0, m_separatorChoice = 0;
    QString m_otherComment, m_otherSeparator;
    QLineEdit *m_path = nullptr, *m_commentEdit = nullptr, *m_separatorEdit = nullptr;
    std::vector<QRadioButton*> m_comments, m_separators;
};

// The field map: column 0 the row's check box, column 1 the file's field name, column 2 a
// drop-down list of the target captions.
class CKitFieldMap : public QTreeWidget {
  public:
    CKitFieldMap(int id, const QString& fileCaption, const QString& targetCaption, QWidget* parent = nullptr);
    // One row per name: checked with its caption chosen when a caption equals the name
    // (without case); otherwise unchecked with unmatched chosen (-1: none).
    void Fill(const QStringList& names, const QStringList& captions, int unmatched);
    int RowCount() const { return topLevelItemCount(); }
    bool Checked(int row) const;
    void SetChecked(int row, bool checked);
    // The chosen caption's index, -1 when none.
    int Choice(int row) const;
    void SetChoice(int row, int index);
    QComboBox* ChoiceBox(int row) const;
};

// The form of the export dialogs: the file row with "Browse..." (a save dialog proposing a
// name), the caller's field boxes and a note on them, the header and UTF-8 boxes, "Export" and
// "Close".
class CKitExportDialog : public CKitDialog {
  public:
    struct FieldBox {
        int id;
        const char* caption;
        bool ticked;
    };
    virtual void OnExport() = 0;

  protected:
    explicit CKitExportDialog(QWidget* parent = nullptr) : CKitDialog(parent) {}
    void BuildExportForm(int pathCapacity, int filterId, const QString& proposed,
                         const std::vector<FieldBox>& boxes, const QString& busyText,
                         const QString& note = {});
    // "# utf-8" and CR LF when that box is ticked, else empty.
    QString Utf8Line() const;
    bool HeaderWanted() const;

    QLineEdit* m_path = nullptr;
    std::vector<QCheckBox*> m_fields; // in the order given
    QCheckBox *m_header = nullptr, *m_utf8 = nullptr;
};
