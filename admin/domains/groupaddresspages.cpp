#include "admin/domains/groupaddresspages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/domains/groupsheet.h"
#include "admin/domains/selectuserdlg.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

KitSortState g_memberSort, g_senderSort, g_managerSort;
constexpr int kUserImage = 26;

// The wait cursor while a file is read or written.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

CGroupAddressPage::CGroupAddressPage(const QString& caption, KitSortState& sortState, bool memberFiles,
                                     bool backAllowed)
    : CKitPage(caption), m_sort(sortState), m_memberFiles(memberFiles), m_backAllowed(backAllowed) {}

CAddGroupPage2::CAddGroupPage2() : CGroupAddressPage(KitTr("Member"), g_memberSort, true, true) {}
CAddGroupPage4::CAddGroupPage4() : CGroupAddressPage(KitTr("Mail Sender"), g_senderSort, false, true) {}
// The last page of the wizard offers Finish without Back.
CAddGroupPage5::CAddGroupPage5() : CGroupAddressPage(KitTr("Group Manager"), g_managerSort, false, false) {}

void CGroupAddressPage::BuildControls() {
    if (CGroupSheet* sheet = GroupSheet())
        m_primary = sheet->PrimaryDomain().toStdString();
    auto* layout = new QVBoxLayout(this);
    m_list = new CKitReportList(1068, this);
    m_list->AddColumn(KitString(61263), 75);
    m_list->AddColumn(KitString(61281), 75);
    m_list->AddColumn(KitString(61264), 100);
    layout->addWidget(m_list, 1);
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->SortByHeaderClick(column, m_sort); });
    m_list->viewport()->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    auto* select = KitButton(1069, KitTr("Select"), this);
    m_delete = KitButton(1070, KitString(KitText::Delete), this);
    buttons->addWidget(select);
    buttons->addWidget(m_delete);
    connect(select, &QPushButton::clicked, this, [this] { OnSelect(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    if (m_memberFiles) {
        auto* import = KitButton(1428, KitTr("Import"), this);
        auto* exportButton = KitButton(1257, KitTr("Export"), this);
        buttons->addWidget(import);
        buttons->addWidget(exportButton);
        connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
        connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* external = new QHBoxLayout;
    m_external = KitEdit(1418, 128, KitLowerCase, this);
    auto* add = KitButton(1417, KitString(KitText::Add), this);
    external->addWidget(new QLabel(KitTr("External mailbox:"), this));
    external->addWidget(m_external, 1);
    external->addWidget(add);
    layout->addLayout(external);
    connect(add, &QPushButton::clicked, this, [this] { OnAddExternal(); });

    if (showGiven)
        for (const UserItem& entry : entries)
            InsertRow(entry);
    m_list->SortBy(0, true);
    m_delete->setEnabled(false);
}

bool CGroupAddressPage::eventFilter(QObject* watched, QEvent* event) {
    // Only a mouse click updates Delete; the keyboard leaves it.
    if (m_list && watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, [this] { m_delete->setEnabled(!m_list->SelectedRows().isEmpty()); });
    return CKitPage::eventFilter(watched, event);
}

void CGroupAddressPage::InsertRow(const UserItem& entry) {
    const std::string& domain = entry.domain.empty() ? m_primary : entry.domain;
    m_list->InsertRow({QString::fromStdString(entry.name), QString::fromStdString(domain),
                       QString::fromStdString(entry.fullname)},
                      kUserImage);
}

bool CGroupAddressPage::AddEntry(const UserItem& entry) {
    if (FindEntry(entries, entry.name, entry.domain, m_primary) >= 0)
        return false;
    InsertRow(entry);
    entries.push_back(entry);
    return true;
}

void CGroupAddressPage::OnSelect() {
    CGroupSelectUserDlg dialog(GroupSheet() ? GroupSheet()->Connection() : nullptr, this);
    dialog.chosen = entries;
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    for (const UserItem& account : dialog.result) {
        InsertRow(account);
        entries.push_back(account);
    }
}

void CGroupAddressPage::OnDelete() {
    const QList<int> rows = m_list->SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        QTreeWidgetItem* row = m_list->Row(*it);
        const int entry =
            FindEntry(entries, row->text(0).toStdString(), row->text(1).toStdString(), m_primary);
        if (entry >= 0)
            entries.erase(entries.begin() + entry);
        m_list->DeleteRow(*it);
    }
    m_delete->setEnabled(false);
}

void CGroupAddressPage::OnAddExternal() {
    const QString text = m_external->text();
    if (text.isEmpty())
        return;
    if (!CInputCheck::IsMailAddress(text.toStdString())) {
        KitMessage(this, 61465, QMessageBox::Warning);
        return;
    }
    AddEntry(EntryOfAddress(text));
}

CGroupSheet* CGroupAddressPage::GroupSheet() const {
    return dynamic_cast<CGroupSheet*>(Sheet());
}

QString CGroupAddressPage::GroupName() const {
    return GroupSheet() ? GroupSheet()->general->name : QString();
}

void CGroupAddressPage::OnExport() {
    const QString path = KitFileDialogs().SaveFileNameProposed(
        this, KitTr("Export"), KitFileFilter(KitString(61684)), QString(),
        QStringLiteral("export-") + GroupName() + QStringLiteral(".csv"));
    if (path.isEmpty())
        return;
    bool written;
    {
        WaitCursor wait;
        written = KitWriteTextFile(path, MemberFileText(entries, m_primary));
    }
    // A failed write leaves no partial file; the message names the file.
    if (written)
        KitMessage(this, 61686, QMessageBox::Information);
    else
        KitMessage(this, KitString(61687) + QLatin1Char(' ') + KitString(KitText::FileWriteFailed, path),
                   QMessageBox::Warning);
}

void CGroupAddressPage::OnImport() {
    CImportGroupMemberDlg dialog(this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    QString text;
    if (!KitReadTextFile(dialog.fileName, text, this)) // names the file it could not open
        return;
    WaitCursor wait;
    for (const QString& address : MemberFileAddresses(text, dialog.comment, dialog.separator))
        if (CInputCheck::IsMailAddress(address.toStdString()))
            AddEntry(EntryOfAddress(address));
}

CImportGroupMemberDlg::CImportGroupMemberDlg(QWidget* parent) : CKitDialog(parent) {
    setWindowTitle(KitString(90301));
}

void CImportGroupMemberDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    // No typing limit: a longer path (also one chosen with Browse) is refused on OK.
    m_file = KitEdit(1266, 0, KitPath, this);
    auto* browse = KitButton(1126, KitTr("Browse..."), this);
    fileRow->addWidget(new QLabel(KitTr("Import file"), this));
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path =
            KitFileDialogs().OpenFileName(this, KitTr("Import file"), KitFileFilter(KitString(61684)));
        if (!path.isEmpty())
            m_file->setText(path);
    });

    auto makeGroup = [this](const QString& title, const int(&ids)[5], const char* const(&captions)[5],
                            QRadioButton*(&buttons)[5], int otherId, QLineEdit*& other) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        auto* group = new QButtonGroup(box);
        for (int i = 0; i < 5; ++i) {
            buttons[i] = KitRadio(ids[i], KitTr(captions[i]), box);
            group->addButton(buttons[i]);
            grid->addWidget(buttons[i], i, 0);
        }
        other = KitEdit(otherId, 1, KitPlain, box);
        other->setMaximumWidth(40);
        grid->addWidget(other, 4, 1);
        buttons[0]->setChecked(true);
        return box;
    };
    static const int commentIds[5] = {1267, 1268, 1269, 1270, 1276};
    static const char* const commentCaptions[5] = {
        QT_TRANSLATE_NOOP("Admin", "well sign(#)"), QT_TRANSLATE_NOOP("Admin", "excalmatory(!)"),
        QT_TRANSLATE_NOOP("Admin", "percent sign(%)"), QT_TRANSLATE_NOOP("Admin", "semicolon(;)"),
        QT_TRANSLATE_NOOP("Admin", "other")};
    static const int separatorIds[5] = {1275, 1277, 1278, 1279, 1280};
    static const char* const separatorCaptions[5] = {
        QT_TRANSLATE_NOOP("Admin", "comma(,)"), QT_TRANSLATE_NOOP("Admin", "semicolon(;)"),
        QT_TRANSLATE_NOOP("Admin", "vertical line(|)"), QT_TRANSLATE_NOOP("Admin", "up arrow(^)"),
        QT_TRANSLATE_NOOP("Admin", "other")};
    auto* groups = new QHBoxLayout;
    groups->addWidget(
        makeGroup(KitTr("Comment character"), commentIds, commentCaptions, m_comments, 1281, m_otherComment));
    groups->addWidget(makeGroup(KitTr("Separator character"), separatorIds, separatorCaptions, m_separators,
                                1282, m_otherSeparator));
    layout->addLayout(groups);
    AddOkCancel(layout);
}

bool CImportGroupMemberDlg::OnOK() {
    const QString file = m_file->text();
    if (file.isEmpty()) {
        KitMessage(this, 61689, QMessageBox::Warning);
        return false;
    }
    if (!KitCheckLength(this, m_file, 128))
        return false;
    if (m_comments[4]->isChecked() && m_otherComment->text().isEmpty()) {
        KitMessage(this, 61690, QMessageBox::Warning);
        return false;
    }
    if (m_separators[4]->isChecked() && m_otherSeparator->text().isEmpty()) {
        KitMessage(this, 61691, QMessageBox::Warning);
        return false;
    }
    static const char kComments[4] = {'#', '!', '%', ';'};
    static const char kSeparators[4] = {',', ';', '|', '^'};
    fileName = file;
    for (int i = 0; i < 4; ++i) {
        if (m_comments[i]->isChecked())
            comment = QLatin1Char(kComments[i]);
        if (m_separators[i]->isChecked())
            separator = QLatin1Char(kSeparators[i]);
    }
    if (m_comments[4]->isChecked())
        comment = m_otherComment->text().front();
    if (m_separators[4]->isChecked())
        separator = m_otherSeparator->text().front();
    return true;
}
