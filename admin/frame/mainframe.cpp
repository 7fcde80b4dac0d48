#include "admin/frame/mainframe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMdiArea>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <utility>

#include "admin/client/adminclient.h"
#include "admin/client/versioncheck.h"
#include "admin/frame/aboutbox.h"
#include "admin/frame/connectdlg.h"
#include "admin/frame/messages.h"
#include "admin/frame/switcherbar.h"
#include "common/digests.h"
#include "common/registry.h"

namespace {

struct LanguageItem {
    const char* caption;
    const char* name;
};
constexpr LanguageItem kLanguages[] = {
    {QT_TRANSLATE_NOOP("Admin", "Chinese(Simplified)"), "chinese_gb"},
    {QT_TRANSLATE_NOOP("Admin", "Chinese(Traditional)"), "chinese_big5"},
    {QT_TRANSLATE_NOOP("Admin", "English"), "english"},
};

const char kLogoFrames[] = "|/-\\";

} // namespace

CMainFrame::CMainFrame(const std::filesystem::path& toolFolder, const AdminBranding& branding,
                       const QString& language)
    : m_toolFolder(toolFolder), m_branding(branding), m_language(language) {
    setObjectName(QStringLiteral("ZanthQuorvelAdminClass"));
    QString title = AdminTr(AdminText::FrameTitle);
    title.replace(QStringLiteral("#SYSTEMNAME#"), QString::fromStdString(branding.systemname));
    setWindowTitle(title);
    if (!branding.logoicon.empty())
        setWindowIcon(QIcon(QString::fromStdString(branding.logoicon)));

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_mdi = new QMdiArea;
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_switcher = new CWindowSwitcherBar(m_mdi);
    layout->addWidget(m_mdi, 1);
    layout->addWidget(m_switcher);
    setCentralWidget(central);

    m_logo = new QLabel;
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setFixedSize(32, 32);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setText(QStringLiteral("|"));
    connect(&m_logoTimer, &QTimer::timeout, this, [this] {
        m_logoFrame = (m_logoFrame + 1) % 4;
        m_logo->setText(QString(QLatin1Char(kLogoFrames[m_logoFrame])));
    });
    BuildMenus();
    statusBar()->showMessage(AdminTr("Ready"));
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow*) { UpdateMenus(); });
    UpdateMenus();
    SetAdminRequestHost(this);
}

CMainFrame::~CMainFrame() {
    if (GetAdminRequestHost() == this)
        SetAdminRequestHost(nullptr);
    if (m_versionCheck.joinable())
        m_versionCheck.join();
}

void CMainFrame::BuildMenus() {
    QMenu* connectMenu = menuBar()->addMenu(AdminTr("&Connect"));
    QAction* connectAction = connectMenu->addAction(
        AdminTr("&Connect..."), QKeySequence(Qt::CTRL | Qt::Key_N), this, [this] { OnConnect(); });
    m_disconnect = connectMenu->addAction(AdminTr("&Disconnect"), QKeySequence(Qt::CTRL | Qt::Key_D), this,
                                          [this] { OnDisconnect(); });
    connectMenu->addSeparator();
    connectMenu->addAction(AdminTr("&Exit"), this, &QWidget::close);
    connectAction->setIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    m_disconnect->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    m_languageMenu = menuBar()->addMenu(AdminTr("&Language"));
    for (const LanguageItem& item : kLanguages) {
        if (!item.name)
            continue;
        const QString name = QString::fromUtf8(item.name);
        // English is built in; the others only when their translation is installed.
        if (name != QStringLiteral("english") &&
            !std::filesystem::exists(m_toolFolder / "language" / (name.toStdString() + ".qm")))
            continue;
        QAction* action = m_languageMenu->addAction(AdminTr(item.caption));
        action->setCheckable(true);
        action->setData(name);
        connect(action, &QAction::triggered, this, [this, name] { OnLanguage(name); });
    }
    // The check mark follows the stored language each time the menu opens.
    connect(m_languageMenu, &QMenu::aboutToShow, this, [this] {
        const QString stored = QString::fromStdString(ReadRegistryString(m_branding.registerkey, "Language"));
        for (QAction* action : m_languageMenu->actions())
            action->setChecked(
                !action->data().toString().isEmpty() &&
                action->data().toString().compare(stored.isEmpty() ? QStringLiteral("english") : stored,
                                                  Qt::CaseInsensitive) == 0);
    });

    m_windowMenu = menuBar()->addMenu(AdminTr("&Window"));
    m_windowMenu->addAction(AdminTr("&Cascade"), m_mdi, &QMdiArea::cascadeSubWindows);
    m_windowMenu->addAction(AdminTr("&Tile"), m_mdi, &QMdiArea::tileSubWindows);

    QMenu* help = menuBar()->addMenu(AdminTr("&Help"));
    help->addAction(AdminTr("&Content"), QKeySequence(Qt::Key_F1), this, [this] { OpenHelpContent(); });
    help->addSeparator();
    help->addAction(AdminTr("&Support"), QKeySequence(Qt::CTRL | Qt::Key_F1), this, [this] { OnSupport(); });
    help->addAction(AdminTr("Check the latest &Version"), QKeySequence(Qt::Key_F10), this,
                    [this] { OnCheckVersion(); });
    help->addSeparator();
    QAction* about = help->addAction(AdminTr("&About..."), this, [this] { OnAbout(); });
    about->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));

    QToolBar* tools = addToolBar(AdminTr("Toolbar"));
    tools->setObjectName(QStringLiteral("toolbar"));
    tools->setIconSize(QSize(32, 32));
    tools->setMovable(false);
    tools->addWidget(m_logo);
    tools->addSeparator();
    tools->addAction(connectAction);
    tools->addAction(m_disconnect);
    tools->addSeparator();
    tools->addAction(about);
}

void CMainFrame::UpdateMenus() {
    const bool any = !m_mdi->subWindowList().isEmpty();
    m_disconnect->setEnabled(ActiveChild() != nullptr);
    m_windowMenu->menuAction()->setVisible(any);
}

CChildFrame* CMainFrame::ActiveChild() const {
    return dynamic_cast<CChildFrame*>(m_mdi->currentSubWindow());
}

QList<CChildFrame*> CMainFrame::Children() const {
    QList<CChildFrame*> children;
    for (QMdiSubWindow* window : m_mdi->subWindowList())
        if (auto* child = dynamic_cast<CChildFrame*>(window))
            children << child;
    return children;
}

void CMainFrame::OnConnect() {
    CConnectDlg dialog(m_branding.registerkey, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    auto* child = new CChildFrame(this);
    m_mdi->addSubWindow(child);
    child->SetCryptKey(dialog.CryptKey());
    child->SetHost(dialog.Host());
    child->SetPort(static_cast<int>(dialog.Port()));
    child->SetUserName(dialog.UserName());
    child->SetLoginInfo(dialog.UserType(), dialog.AdminRange());
    child->setWindowTitle(
        QStringLiteral("%1@%2:%3")
            .arg(dialog.UserName(), dialog.IsRemoteHost() ? dialog.TypedHost() : QStringLiteral("localhost"))
            .arg(dialog.Port()));
    child->showMaximized();
    m_mdi->setActiveSubWindow(child);
    m_switcher->AddButton(child, FeatureIcon(0));
    child->GetLeftView()->BuildFeatureTree(child->GetUserType());
    child->SelectFeature(0);
    if (!child->LoadMainDomain())
        child->close();
    UpdateMenus();
}

void CMainFrame::OnDisconnect() {
    if (CChildFrame* child = ActiveChild())
        child->close();
}

void CMainFrame::ChildClosing(CChildFrame* child) {
    m_switcher->RemoveButton(child);
    QTimer::singleShot(0, this, [this] { UpdateMenus(); });
}

void CMainFrame::OnLanguage(const QString& language) {
    if (m_language.compare(language, Qt::CaseInsensitive) == 0)
        return;
    m_language = language;
    CChildFrame* child = ActiveChild();
    if (child && !child->GetHost().isEmpty() &&
        CAdminClient().SetServerLanguage(language.toStdString()) != 0) {
        AdminMessage(this, AdminTr(AdminText::LanguageFailure), QMessageBox::Critical);
        return;
    }
    WriteRegistryString(m_branding.registerkey, "Language", language.toStdString());
    if (AdminMessage(this, AdminTr(AdminText::LanguageRestart), QMessageBox::Information,
                     QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    QProcess::startDetached(QApplication::applicationFilePath(), {QStringLiteral("/restart")});
    QTimer::singleShot(0, this, &QWidget::close);
}

QString CMainFrame::BrandingText(const char* key) const {
    return QString::fromStdString(ReadLanguageBranding(m_toolFolder, m_language.toStdString(), key, 256));
}

void CMainFrame::OpenHelpContent() {
    const std::filesystem::path file = m_toolFolder / "help" / (m_language.toStdString() + "-help.html");
    const QString path = QString::fromStdString(file.string());
    // Help that cannot open says why and where the file is, so it can be opened by hand.
    if (!std::filesystem::exists(file))
        AdminMessage(this, AdminTr(AdminText::HelpMissing).arg(path), QMessageBox::Warning);
    else if (!AdminOpenUrl(path))
        AdminMessage(this, AdminTr(AdminText::NoOpener).arg(path), QMessageBox::Warning);
}

void CMainFrame::OnSupport() {
    const QString url = BrandingText("supporturl");
    if (IsBlankBranding(url.toStdString()))
        return;
    AdminOpenUrl(!url.isEmpty() ? url
                                : QString::fromUtf8(kMakerSite) + QStringLiteral("/redirect.php?f=as_") +
                                      QString::fromUtf8(kAdminToolVersion));
}

void CMainFrame::OnCheckVersion() {
    if (m_versionCheck.joinable())
        return; // one check at a time
    const std::string agent = m_branding.version;
    QPointer<CMainFrame> self(this);
    m_versionCheck = std::thread([self, agent] {
        std::string answer = FetchVersionAnswer(kUpdateHost, 80, agent);
        QMetaObject::invokeMethod(
            qApp,
            [self, answer] {
                if (!self)
                    return;
                self->m_versionCheck.join();
                self->FinishVersionCheck(answer);
            },
            Qt::QueuedConnection);
    });
}

void CMainFrame::FinishVersionCheck(const std::string& answer) {
    const VersionAnswer version = ParseVersionAnswer(answer, m_language.toStdString());
    // Without an answer nothing is opened: the administrator is told instead.
    if (!version.found) {
        AdminMessage(this, AdminTr(AdminText::VersionUnknown), QMessageBox::Information);
        return;
    }
    if (!version.newer) {
        AdminMessage(this, AdminTr(AdminText::SameVersion), QMessageBox::Information);
        return;
    }
    QString text = AdminTr(AdminText::NewVersion);
    text.replace(QStringLiteral("%s"), QString::fromStdString(version.showVersion));
    text.replace(QStringLiteral("%info"), QString::fromStdString(version.description));
    if (AdminMessage(this, text, QMessageBox::Information, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    const QString url = BrandingText("lastversionurl");
    if (IsBlankBranding(url.toStdString()))
        return;
    AdminOpenUrl(!url.isEmpty() ? url
                                : QString::fromUtf8(kMakerSite) + QStringLiteral("/redirect.php?f=ad_") +
                                      QString::fromUtf8(kAdminToolVersion));
}

void CMainFrame::OnAbout() {
    AdminAboutValues values;
    values.systemName = QString::fromStdString(m_branding.systemname);
    values.version = QString::fromStdString(m_branding.version);
    values.companyName = QString::fromStdString(m_branding.companyname);
    if (!m_branding.logobmp.empty())
        values.logoFile = QString::fromStdString((m_toolFolder / m_branding.logobmp).string());
    const QString email = BrandingText("email"), home = BrandingText("homepage");
    if (!IsBlankBranding(email.toStdString())) {
        values.emailText = email.isEmpty() ? QStringLiteral("support@zanthquorvel.com") : email;
        values.emailTarget =
            email.isEmpty() ? QStringLiteral("mailto:support@zanthquorvel.com") : BrandingText("emailurl");
    }
    if (!IsBlankBranding(home.toStdString())) {
        values.homeText = home.isEmpty() ? QString::fromUtf8(kMakerSite) : home;
        values.homeTarget = home.isEmpty()
                                ? QString::fromUtf8(kMakerSite) + QStringLiteral("/redirect.php?f=ah_") +
                                      QString::fromUtf8(kAdminToolVersion)
                                : BrandingText("homepageurl");
    }
    CAboutBox box(values, this);
    box.exec();
}

void CMainFrame::AnimateLogo(bool run) {
    if (run) {
        m_logoTimer.start(120);
    } else {
        m_logoTimer.stop();
        m_logoFrame = 0;
        m_logo->setText(QStringLiteral("|"));
    }
}

void CMainFrame::ActivateFromOtherInstance() {
    ++m_activations;
    if (isMinimized())
        showMaximized();
    raise();
    activateWindow();
}

std::optional<AdminConnection> CMainFrame::ActiveConnection() const {
    CChildFrame* child = ActiveChild();
    if (!child)
        return std::nullopt;
    return AdminConnection{child->GetHost().toStdString(), child->GetPort(),
                           child->GetCryptKey().toStdString()};
}

void CMainFrame::BeginRequest() {
    if (m_busy++ == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        AnimateLogo(true);
    }
}

void CMainFrame::EndRequest() {
    if (--m_busy == 0) {
        QApplication::restoreOverrideCursor();
        AnimateLogo(false);
        // A close asked for during the request is acted on now.
        if (!m_closePending.isEmpty())
            QTimer::singleShot(0, this, [this] {
                const QList<QPointer<QWidget>> pending = std::exchange(m_closePending, {});
                for (const QPointer<QWidget>& window : pending)
                    if (window)
                        window->close();
            });
    }
}

bool CMainFrame::DeferClose(CChildFrame* child) {
    if (m_busy == 0)
        return false;
    CloseWhenIdle(child);
    return true;
}

void CMainFrame::CloseWhenIdle(QWidget* window) {
    if (m_busy == 0) {
        window->close();
        return;
    }
    if (!m_closePending.contains(window))
        m_closePending << window;
}

void CMainFrame::ShowServerUnavailable() {
    AdminMessage(this, AdminTr(AdminText::ServerUnavailable), QMessageBox::Information);
}

void CMainFrame::RunCancellable(const std::function<void()>& work, const std::function<void()>& cancel) {
    // Input waits while the exchange runs; after a moment a small window offers to give up
    // waiting, and while it is open it alone takes input.
    struct State {
        std::atomic<bool> done{false};
        QPointer<QEventLoop> loop;
    };
    auto state = std::make_shared<State>();
    QObject notifier;
    std::thread worker([&work, state, &notifier] {
        work();
        state->done = true;
        QMetaObject::invokeMethod(
            &notifier,
            [state] {
                if (state->loop)
                    state->loop->quit();
            },
            Qt::QueuedConnection);
    });
    {
        QEventLoop loop;
        state->loop = &loop;
        QTimer offer;
        offer.setSingleShot(true);
        connect(&offer, &QTimer::timeout, &loop, &QEventLoop::quit);
        offer.start(m_cancelDelay);
        if (!state->done)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!state->done) {
        QProgressDialog wait(AdminTr("Waiting for the server..."), AdminTr("Cancel"), 0, 0, this);
        wait.setObjectName(QStringLiteral("requestWait"));
        wait.setWindowTitle(AdminSystemName());
        wait.setWindowModality(Qt::ApplicationModal);
        wait.setMinimumDuration(0);
        wait.setAutoClose(false);
        wait.setAutoReset(false);
        QEventLoop loop;
        state->loop = &loop;
        connect(&wait, &QProgressDialog::canceled, &loop, [&cancel, &wait] {
            wait.setLabelText(AdminTr("Cancelling..."));
            cancel();
        });
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        wait.show();
        if (!state->done)
            loop.exec();
        QApplication::restoreOverrideCursor();
    }
    worker.join();
    // Queued notifications aimed at the notifier die with it.
}

void CMainFrame::RunBlocking(const std::function<void()>& work) {
    // The window keeps painting and animating while the exchange runs in its own thread; the
    // administrator's input waits until it is done.
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

namespace {

// The question about a server's certificate, its fingerprint as openssl prints one, in two
// lines of 16 bytes each so that the box does not break it elsewhere.
bool AskAboutCertificate(QWidget* parent, const char* question, const std::string& host, int port,
                         const std::string& fingerprint) {
    std::string shown = FingerprintText(fingerprint);
    if (shown.size() > 48)
        shown.insert(48, "\n");
    const QString text = AdminTr(question).arg(
        QStringLiteral("%1:%2").arg(QString::fromStdString(host)).arg(port), QString::fromStdString(shown));
    return AdminMessage(parent, text, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

} // namespace

bool CMainFrame::AcceptChangedCertificate(const std::string& host, int port, const std::string& fingerprint) {
    return AskAboutCertificate(this, AdminText::CertificateChanged, host, port, fingerprint);
}

bool CMainFrame::AcceptNewCertificate(const std::string& host, int port, const std::string& fingerprint) {
    return AskAboutCertificate(this, AdminText::CertificateNew, host, port, fingerprint);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A close during a request waits for its end: the request's caller still runs.
    if (m_busy > 0) {
        event->ignore();
        CloseWhenIdle(this);
        return;
    }
    // Every connection logs out before the frame goes.
    for (CChildFrame* child : Children())
        child->close();
    QMainWindow::closeEvent(event);
}
