#include "admin/kit/kitdialog.h"

#include <QHBoxLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <QVBoxLayout>

#include "admin/frame/messages.h"
#include "admin/kit/kitstrings.h"

namespace {
KitModalHook& Hook() {
    static KitModalHook hook;
    return hook;
}
} // namespace

void SetKitModalHook(KitModalHook hook) {
    Hook() = std::move(hook);
}

int KitExec(CKitDialog& dialog) {
    dialog.EnsureInitialised();
    if (Hook()) {
        // The hook may run a further dialog from inside this one: it is taken for the call.
        KitModalHook hook = Hook();
        const int result = hook(dialog);
        if (dialog.isVisible())
            dialog.hide();
        return result;
    }
    return dialog.exec();
}

CKitDialog::CKitDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(AdminSystemName());
}

void CKitDialog::EnsureInitialised() {
    if (m_initialised)
        return;
    m_initialised = true;
    OnInitDialog();
}

void CKitDialog::showEvent(QShowEvent* event) {
    EnsureInitialised();
    QDialog::showEvent(event);
}

void CKitDialog::reject() {
    QDialog::reject();
}

QPushButton* CKitDialog::AddOkCancel(QLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton(KitString(61546));
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(KitString(61547));
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    row->addWidget(ok);
    row->addWidget(cancel);
    if (auto* box = qobject_cast<QBoxLayout*>(layout))
        box->addLayout(row);
    else
        layout->addItem(row);
    connect(ok, &QPushButton::clicked, this, [this] { PressOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    return ok;
}

void CKitDialog::PressOk() {
    if (OnOK())
        accept();
}

CKitPage::CKitPage(const QString& caption) : m_caption(caption) {}

void CKitPage::Activate() {
    if (!m_built) {
        m_built = true;
        BuildControls();
        ShowValues();
    }
    OnSetActive();
}

CKitSheet::CKitSheet(const QString& caption, QWidget* parent) : CKitDialog(parent) {
    setWindowTitle(caption);
}

void CKitSheet::AddPage(CKitPage* page) {
    page->m_sheet = this;
    page->setParent(this); // owned by the sheet from here on
    page->hide();
    m_pages.push_back(page);
}

void CKitSheet::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto makeButton = [&](const char* id, int text) {
        auto* button = new QPushButton(KitString(text));
        button->setObjectName(QString::fromLatin1(id));
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    if (m_mode == Tabbed) {
        m_tabs = new QTabWidget;
        m_tabs->setObjectName(QStringLiteral("12320")); // AFX_IDC_TAB_CONTROL
        for (CKitPage* page : m_pages)
            m_tabs->addTab(page, page->Caption());
        layout->addWidget(m_tabs, 1);
        // Wide enough for every tab caption, so the bar needs no scroll arrows.
        const QMargins margins = layout->contentsMargins();
        setMinimumWidth(std::max(minimumWidth(), m_tabs->tabBar()->sizeHint().width() + margins.left() +
                                                     margins.right() + 16));
        m_ok = makeButton("1", KitText::Ok);
        m_ok->setDefault(true);
        m_cancel = makeButton("2", KitText::Cancel);
        connect(m_ok, &QPushButton::clicked, this, [this] { PressOk(); });
        connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
            if (m_switching || index == m_current)
                return;
            if (!SetActivePage(index)) {
                m_switching = true;
                m_tabs->setCurrentIndex(m_current);
                m_switching = false;
            }
        });
    } else {
        m_stack = new QStackedWidget;
        for (CKitPage* page : m_pages)
            m_stack->addWidget(page);
        layout->addWidget(m_stack, 1);
        m_back = makeButton("12323", KitText::Back);
        m_next = makeButton("12324", KitText::Next);
        m_finish = makeButton("12325", KitText::Finish);
        m_cancel = makeButton("2", KitText::Cancel);
        connect(m_back, &QPushButton::clicked, this, [this] { Back(); });
        connect(m_next, &QPushButton::clicked, this, [this] { Next(); });
        connect(m_finish, &QPushButton::clicked, this, [this] { Finish(); });
    }
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    layout->addLayout(buttons);
    setMinimumSize(std::max(minimumWidth(), 480), std::max(minimumHeight(), 420));
    if (!m_pages.empty())
        SetActivePage(0);
}

bool CKitSheet::SetActivePage(int index) {
    if (index < 0 || index >= PageCount())
        return false;
    if (m_current >= 0 && m_current != index && !Page(m_current)->LeavePage())
        return false;
    m_current = index;
    m_switching = true;
    if (m_tabs)
        m_tabs->setCurrentIndex(index);
    if (m_stack)
        m_stack->setCurrentIndex(index);
    m_switching = false;
    Page(index)->Activate();
    UpdateWizardButtons();
    return true;
}

bool CKitSheet::OnOK() {
    // The shown page is left (its checks); pages never shown keep the view's values.
    return m_current < 0 || Page(m_current)->LeavePage();
}

void CKitSheet::Back() {
    if (m_current <= 0)
        return;
    Page(m_current)->StoreValues();
    const int target = m_current - 1;
    m_current = -1; // no checks on the way back
    SetActivePage(target);
}

void CKitSheet::Next() {
    if (m_current < 0 || m_current + 1 >= PageCount() || !Page(m_current)->OnWizardNext())
        return;
    const int target = m_current + 1;
    m_current = -1; // already checked
    SetActivePage(target);
}

void CKitSheet::Finish() {
    if (m_current >= 0 && !Page(m_current)->OnWizardNext())
        return;
    accept();
}

void CKitSheet::UpdateWizardButtons() {
    if (m_mode != Wizard || !m_back)
        return;
    const bool last = m_current == PageCount() - 1;
    m_back->setEnabled(m_current > 0 && Page(m_current)->WizardBackAllowed());
    m_next->setVisible(!last);
    m_next->setEnabled(!last);
    m_finish->setVisible(last || m_finishAlways);
}
