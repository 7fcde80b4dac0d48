#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../common/tempfolder.h"
#include "common/branding.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "trayui/aboutdialog.h"
#include "server/tray/autostart.h"
#include "server/tray/optionsdialog.h"
#include "server/tray/traycontrol.h"
#include "server/tray/traylanguage.h"
#include "trayui/traytexts.h"
#include "server/tray/traywindow.h"
#include "tests/common/netpeers.h"

namespace {

// One QApplication for the whole program, without a display.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        m_app->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

  private:
    int m_argc = 1;
    char m_name[8] = "tray";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};
const auto* const Qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// service.cfg with every service set to manual start but the admin
// listener on the given port (none when 0), so that no other port is taken
// and no outside program starts.
std::string ServiceFile(int adminPort) {
    std::string text = "<database>\r\n<service>\r\n";
    for (const char* name : {"admin", "smtp", "smtpssl", "pop3", "pop3ssl", "imap4", "imap4ssl", "ftp",
                             "ftpssl", "http", "httpssl", "ldap", "vexo"}) {
        bool admin = adminPort != 0 && std::string(name) == "admin";
        text += std::string("<") + name + ">\r\n<bindip>127.0.0.1</bindip>\r\n<port>" +
                std::to_string(admin ? adminPort : 0) + "</port>\r\n<autorun>" + (admin ? "1" : "0") +
                "</autorun>\r\n</" + name + ">\r\n";
    }
    return text + "</service>\r\n</database>\r\n";
}

using netpeers::FreePort;

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry and the autostart folder belong to this test alone.
        ::setenv("ZQ_ETC", (folder.Path() / ".etc").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder.Path() / ".config").c_str(), 1);
        SetProgramFolder(folder.Path());
        UseServerLanguageName();
        SetLogFolder(folder.Path() / "logs");
        LoadServerBranding(folder.Path());
        UpdateServerNames([](ServerNames& names) {
            names.languageName = "english";
            names.autoRunEnabled = true;
        });
        SetRunning(RunningFlag::Admin, false);
        folder.Write("service.cfg", ServiceFile(0));
        folder.Write("language/english.ini",
                     "[Options]\r\nenglish=English\r\nchinese_gb=Simplified Chinese\r\n"
                     "[Tray Menu]\r\nstartdorvex=Start it\r\n");
        folder.Write("language/chinese_gb.ini",
                     "[Options]\r\nenglish=Yingwen\r\nchinese_gb=Zhongwen\r\n"
                     "[Tray Menu]\r\noptions=Xuanxiang...\r\nstartdorvex=Qidong\r\nstopdorvex=Tingzhi\r\n");
    }
    void TearDown() override {
        SetRunning(RunningFlag::Admin, false);
        for (CLogFile* log : {&SystemLog, &QueueLog, &DebugLog, &AdminLog})
            log->Close();
    }

    std::string Registry(const char* name) { return ReadRegistryString(ServerBranding().registerkey, name); }
    void SetRegistry(const char* name, const char* value) {
        WriteRegistryString(ServerBranding().registerkey, name, value);
    }
    std::string SystemLogText() { return folder.Read("logs/system.log"); }

    static std::vector<std::string> MenuTexts(CTrayWindow& window) {
        std::vector<std::string> texts;
        for (QAction* action : window.Menu().actions())
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return texts;
    }
    static QAction* StartStopItem(CTrayWindow& window) { return window.Menu().actions().at(3); }

    TempFolder folder;
};

TEST_F(TrayTest, MenuFollowsTheServerStateAndTheLanguageFile) {
    CTrayWindow window;
    window.RefreshMenu();
    // Built-in texts where the language file has no key.
    EXPECT_EQ(MenuTexts(window), (std::vector<std::string>{"Options...", "Administration...", "-", "Start it",
                                                           "-", "About...", "-", "Exit Dorvex"}));
    EXPECT_TRUE(StartStopItem(window)->isCheckable());
    EXPECT_FALSE(StartStopItem(window)->isChecked());
    EXPECT_TRUE(StartStopItem(window)->isEnabled());

    SetRunning(RunningFlag::Admin, true);
    window.RefreshMenu();
    EXPECT_EQ(StartStopItem(window)->text().toStdString(), "Stop Dorvex");
    EXPECT_TRUE(StartStopItem(window)->isChecked());

    // Another language takes effect at the next display, without a restart.
    SetRegistry("Language", "chinese_gb");
    window.RefreshMenu();
    EXPECT_EQ(GetServerNames().languageName, "chinese_gb");
    EXPECT_EQ(MenuTexts(window), (std::vector<std::string>{"Xuanxiang...", "Administration...", "-",
                                                           "Tingzhi", "-", "About...", "-", "Exit Dorvex"}));
}

TEST_F(TrayTest, LanguageNameCannotReachOutsideTheLanguageFolder) {
    folder.Write("evil.ini", "[Tray Menu]\r\nexitsystem=Hijacked\r\n");
    for (const char* name : {"../evil", "..", "sub/../../evil", ""}) {
        SetRegistry("Language", name);
        TrayMenuTexts texts;
        LoadTrayMenuTexts(texts);
        EXPECT_EQ(texts.exitsystem, "Exit Dorvex") << name;
    }
    EXPECT_EQ(GetServerNames().languageName, "english"); // the empty value
}

TEST_F(TrayTest, TipsNameTheStateAndStayWithinTheirWidth) {
    struct Case {
        TrayState state;
        const char* tip;
    } cases[] = {{TrayState::Initializing, "Initializing..."},
                 {TrayState::Running, "Quorvel Mail Server is running"},
                 {TrayState::Stopped, "Quorvel Mail Server is stopped"},
                 {TrayState::Busy, "Quorvel Mail Server is starting/stopping"},
                 {TrayState::Shutting, "Quorvel Mail Server is shutting"}};
    for (const Case& c : cases)
        EXPECT_EQ(TrayTip(c.state), c.tip);

    folder.Write("config/config.ini", "[Config]\r\nsystemname=" + std::string(80, 'N') + "\r\n");
    LoadServerBranding(folder.Path());
    std::string tip = TrayTip(TrayState::Busy);
    EXPECT_EQ(tip.size(), 63u);
    EXPECT_EQ(tip.substr(tip.size() - 24), "... is starting/stopping");
}

TEST_F(TrayTest, OptionsDialogOffersNamedLanguagesAndShowsTheSettings) {
    SetRegistry("Language", "chinese_gb");
    UpdateServerNames([](ServerNames& names) { names.autoRunEnabled = false; });
    COptionsDialog dialog;
    auto* combo = dialog.findChild<QComboBox*>("language");
    auto* check = dialog.findChild<QCheckBox*>("autorun");
    ASSERT_TRUE(combo && check);
    // chinese_big5 has no display name in the file and is not offered.
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0).toStdString(), "Yingwen");
    EXPECT_EQ(combo->currentText().toStdString(), "Zhongwen");
    EXPECT_FALSE(check->isChecked());
}

TEST_F(TrayTest, OptionsOkStoresLanguageAndAutomaticStart) {
    {
        COptionsDialog dialog;
        dialog.findChild<QComboBox*>("language")->setCurrentIndex(1); // Simplified Chinese
        dialog.findChild<QCheckBox*>("autorun")->setChecked(true);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Registry("Language"), "chinese_gb");
    EXPECT_EQ(Registry("AutoRun"), "1");
    EXPECT_EQ(GetServerNames().languageName, "chinese_gb");
    EXPECT_TRUE(GetServerNames().autoRunEnabled);
    std::string entry = folder.Read(".config/autostart/Zanth Quorvel.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + ServerExecutablePath().string() + "\" /alone\n"), std::string::npos)
        << entry;

    // The menu speaks the new language at once.
    CTrayWindow window;
    window.RefreshMenu();
    EXPECT_EQ(MenuTexts(window).front(), "Xuanxiang...");

    {
        COptionsDialog dialog;
        dialog.findChild<QCheckBox*>("autorun")->setChecked(false);
        dialog.accept();
    }
    EXPECT_EQ(Registry("AutoRun"), "0");
    EXPECT_EQ(Registry("Language"), "chinese_gb");
    EXPECT_FALSE(std::filesystem::exists(AutoStartEntryPath()));
    EXPECT_FALSE(GetServerNames().autoRunEnabled);
}

TEST_F(TrayTest, OptionsKeepTheLanguageWhenItsNameIsMissingAndCancelKeepsEverything) {
    SetRegistry("Language", "chinese_big5"); // no file: nothing to choose from
    {
        COptionsDialog dialog;
        EXPECT_EQ(dialog.findChild<QComboBox*>("language")->count(), 0);
        dialog.accept();
    }
    EXPECT_EQ(Registry("Language"), "chinese_big5");

    SetRegistry("AutoRun", "1");
    COptionsDialog dialog;
    dialog.findChild<QComboBox*>("language")->setCurrentIndex(0);
    dialog.findChild<QCheckBox*>("autorun")->setChecked(false);
    dialog.reject();
    EXPECT_EQ(Registry("Language"), "chinese_big5");
    EXPECT_EQ(Registry("AutoRun"), "1");
}

TEST_F(TrayTest, AutostartEntryQuotesThePathOrRefusesIt) {
    struct Case {
        const char* path;
        const char* exec; // nullptr: refused
    } cases[] = {
        {"/opt/mail server/Dorvex", "Exec=\"/opt/mail server/Dorvex\" /alone\n"},
        {"/opt/a$b`c\"d/Dorvex", "Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d/Dorvex\" /alone\n"},
        {"/opt/back\\slash/50%/Dorvex", "Exec=\"/opt/back\\\\\\\\slash/50%%/Dorvex\" /alone\n"},
        {"/opt/x\nExec=/bin/evil/Dorvex", nullptr},
    };
    for (const Case& c : cases) {
        RemoveAutoStartEntry();
        EXPECT_EQ(WriteAutoStartEntry(c.path), c.exec != nullptr) << c.path;
        std::string entry = folder.Read(".config/autostart/Zanth Quorvel.desktop");
        if (c.exec)
            EXPECT_NE(entry.find(c.exec), std::string::npos) << entry;
        else
            EXPECT_EQ(entry, "");
    }
}

TEST_F(TrayTest, AboutBoxFillsInTheBranding) {
    folder.Write("config/config.ini",
                 "[Config]\r\nsystemname=Acme Mail\r\nversion=9.1\r\ncompanyname=Acme Ltd\r\n");
    LoadServerBranding(folder.Path());
    folder.Write("language/english.ini", "[About]\r\ncaption=About %SYSTEMNAME% and %SYSTEMNAME%\r\n");
    CAboutDialog dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "About Acme Mail and Acme Mail");
    EXPECT_EQ(dialog.findChild<QLabel*>("version")->text().toStdString(), "Acme Mail 9.1");
    EXPECT_NE(dialog.findChild<QLabel*>("copyright")->text().toStdString().find("Acme Ltd"),
              std::string::npos);
}

TEST_F(TrayTest, StartWithoutAdminServiceEndsStoppedAndStopRunsTheStopSequence) {
    CTrayWindow window;
    window.StartStop();
    EXPECT_EQ(window.State(), TrayState::Stopped);
    EXPECT_EQ(window.Tip().toStdString(), "Quorvel Mail Server is stopped");
    EXPECT_FALSE(IsRunning(RunningFlag::Admin));
    std::string log = SystemLogText();
    EXPECT_NE(log.find("******** Start Service ********"), std::string::npos) << log;
    EXPECT_NE(log.find("ADMIN server must manual start!"), std::string::npos) << log;
    // The admin check stopped the workers again, silently.
    EXPECT_EQ(log.find("******** Stop Service ********"), std::string::npos) << log;
    for (RunningFlag flag : {RunningFlag::QueueProcess, RunningFlag::Scheduler, RunningFlag::VexoQueue})
        EXPECT_FALSE(IsRunning(flag));

    // With the admin listener up, the same command stops everything.
    SetRunning(RunningFlag::Admin, true);
    window.StartStop();
    EXPECT_EQ(window.State(), TrayState::Stopped);
    EXPECT_FALSE(IsRunning(RunningFlag::Admin));
    EXPECT_NE(SystemLogText().find("******** Stop Service ********"), std::string::npos);
}

TEST_F(TrayTest, StartStopCommandStartsAndStopsTheAdminListener) {
    int port = FreePort();
    folder.Write("service.cfg", ServiceFile(port));
    CTrayWindow window;
    window.StartStop();
    ASSERT_EQ(window.State(), TrayState::Running) << SystemLogText();
    EXPECT_EQ(window.Tip().toStdString(), "Quorvel Mail Server is running");
    EXPECT_TRUE(Accepts(port));
    window.RefreshMenu();
    EXPECT_EQ(StartStopItem(window)->text().toStdString(), "Stop Dorvex");
    EXPECT_TRUE(StartStopItem(window)->isChecked());

    window.StartStop();
    EXPECT_EQ(window.State(), TrayState::Stopped);
    EXPECT_FALSE(Accepts(port));
    EXPECT_NE(SystemLogText().find("ADMIN server stop success."), std::string::npos) << SystemLogText();
    window.Exit();
}

TEST_F(TrayTest, StartUpHonoursAutoRunAndRunsTheWizardWithoutDomains) {
    // The wizard stands in as a script that leaves a mark.
    folder.Write("Initializers", "#!/bin/sh\necho ran > '" + (folder.Path() / "wizard-ran").string() + "'\n");
    std::filesystem::permissions(folder.Path() / "Initializers", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    SetRegistry("AutoRun", "0");
    {
        CTrayWindow window;
        window.Start();
        EXPECT_EQ(window.State(), TrayState::Stopped);
        EXPECT_EQ(SystemLogText().find("******** Start Service ********"), std::string::npos);
        // Start waited for the wizard.
        EXPECT_EQ(folder.Read("wizard-ran"), "ran\n");
        window.Exit();
        EXPECT_EQ(window.State(), TrayState::Shutting);
        EXPECT_EQ(window.Tip().toStdString(), "Quorvel Mail Server is shutting");
    }

    SetRegistry("AutoRun", ""); // missing or empty means on
    EXPECT_EQ(StartTrayServer(), TrayState::Stopped);
    EXPECT_NE(SystemLogText().find("******** Start Service ********"), std::string::npos);
    ShutdownTrayServer();
}

} // namespace
