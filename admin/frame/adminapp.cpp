#include "admin/frame/adminapp.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTranslator>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "admin/frame/aboutbox.h"
#include "admin/frame/mainframe.h"
#include "admin/frame/messages.h"
#include "common/registry.h"
#include "platform/namedmutex.h"
#include "platform/windowclass.h"

namespace {

int g_activationPipe[2] = {-1, -1};

void OnActivationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(g_activationPipe[1], &byte, 1);
}

} // namespace

QString ChooseLanguage(const std::filesystem::path& toolFolder, const std::string& stored,
                       QTranslator* translator) {
    if (stored == "chinese_gb" || stored == "chinese_big5") {
        const std::filesystem::path file = toolFolder / "language" / (stored + ".qm");
        if (translator && translator->load(QString::fromStdString(file.string())))
            return QString::fromStdString(stored);
    }
    return QStringLiteral("english");
}

CMailAdminApp::CMailAdminApp() = default;

CMailAdminApp::~CMailAdminApp() {
    m_frame.reset();
    if (m_activation) {
        m_activation.reset();
        ::signal(SIGUSR1, SIG_DFL);
        ::close(g_activationPipe[0]);
        ::close(g_activationPipe[1]);
        g_activationPipe[0] = g_activationPipe[1] = -1;
    }
    if (m_translator)
        QApplication::removeTranslator(m_translator.get());
}

bool CMailAdminApp::InitInstance(const std::filesystem::path& toolFolder, bool restart) {
    m_toolFolder = toolFolder;
    m_branding = ReadAdminBranding(toolFolder);
    SetAdminSystemName(QString::fromStdString(m_branding.systemname));
    EnsureRegistryKey(m_branding.registerkey);
    m_translator = std::make_unique<QTranslator>();
    m_language = ChooseLanguage(toolFolder, ReadRegistryString(m_branding.registerkey, "Language"),
                                m_translator.get());
    if (m_language != QStringLiteral("english"))
        QApplication::installTranslator(m_translator.get());

    // One instance per machine. A restarted tool waits for the ending one to let go.
    m_instance = std::make_unique<CNamedMutex>(kAdminInstanceMutex);
    bool owner = m_instance->TryLock();
    for (int attempt = 0; !owner && restart && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        owner = m_instance->TryLock();
    }
    if (!owner) {
        if (pid_t first = FindWindowClassOwner(kAdminWindowClass); first > 0)
            ::kill(first, SIGUSR1);
        else
            AdminMessage(nullptr, AdminTr(AdminText::AlreadyRunning), QMessageBox::Information);
        return false;
    }

    m_frame = std::make_unique<CMainFrame>(toolFolder, m_branding, m_language);
    m_windowClass = std::make_unique<CWindowClassClaim>(kAdminWindowClass);
    m_windowClass->Claim("Admin");
    ListenForActivation();
    m_frame->showMaximized();
    m_frame->raise();
    m_frame->activateWindow();

    const QString splash = m_branding.splashbmp.empty()
                               ? QString()
                               : QString::fromStdString((toolFolder / m_branding.splashbmp).string());
    CMainFrame* frame = m_frame.get();
    const std::string key = m_branding.registerkey;
    CStartupSplash::ShowSplash(frame, splash, [frame, key] {
        if (ReadRegistryString(key, "ShowDilaog") == "1")
            frame->OnConnect();
    });
    return true;
}

void CMailAdminApp::ListenForActivation() {
    if (::pipe2(g_activationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_activation = std::make_unique<QSocketNotifier>(g_activationPipe[0], QSocketNotifier::Read);
    QObject::connect(m_activation.get(), &QSocketNotifier::activated, m_frame.get(), [this] {
        char buffer[16];
        while (::read(g_activationPipe[0], buffer, sizeof buffer) > 0) {
        }
        m_frame->ActivateFromOtherInstance();
    });
    struct sigaction action {};
    action.sa_handler = OnActivationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
}
