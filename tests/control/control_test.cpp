#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "../common/qtenvironment.h"
#include "../common/tempfolder.h"
#include "common/branding.h"
#include "common/registry.h"
#include "control/controlsettings.h"
#include "control/controlwindow.h"
#include "control/optionsdialog.h"
#include "trayui/aboutdialog.h"

namespace {

const auto* const Qt = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// A server whose state the test sets; it counts what it was asked to do.
class CFakeControl : public IServiceControl {
  public:
    ~CFakeControl() override {
        if (stopsAtEnd)
            *stopsAtEnd = stops;
    }
    ServerState Query() override { return state; }
    bool Start() override {
        ++starts;
        if (state == ServerState::Stopped)
            state = ServerState::Running;
        return true;
    }
    bool Stop() override {
        ++stops;
        if (state == ServerState::Running)
            state = ServerState::Stopped;
        return true;
    }
    bool SetAutoStart(bool automatic) override {
        autoStarts.push_back(automatic);
        return autoStartWorks;
    }
    std::string Describe() const override { return "the fake server"; }

    ServerState state = ServerState::Stopped;
    int starts = 0;
    int stops = 0;
    std::vector<bool> autoStarts;
    bool autoStartWorks = true;
    int* stopsAtEnd = nullptr;
};

class CTestWindow : public CControlWindow {
  public:
    explicit CTestWindow(CFakeControl*& fake) : CControlWindow(Make(fake)) {}
    int exitAnswer = QMessageBox::No;
    int adminErrors = 0;
    std::string domainFileProblem;

  protected:
    int AskStopOnExit() override { return exitAnswer; }
    void ShowAdminError() override { ++adminErrors; }
    void ShowDomainFileProblem(const std::string& problem) override { domainFileProblem = problem; }

  private:
    static std::unique_ptr<IServiceControl> Make(CFakeControl*& fake) {
        auto control = std::make_unique<CFakeControl>();
        fake = control.get();
        return control;
    }
};

// A program folder and a key store of its own for each test.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("ZQ_ETC", (folder.Path() / ".etc").c_str(), 1);
        ::setenv("ZQ_LOCK_DIR", (folder.Path() / ".locks").c_str(), 1);
        LoadControlSettings(folder.Path());
        EnsureRegistryKey(ServerBranding().registerkey);
    }
    void SetValue(const char* name, const char* value) {
        WriteRegistryString(ServerBranding().registerkey, name, value);
    }
    std::string Value(const char* name) { return ReadRegistryString(ServerBranding().registerkey, name); }

    TempFolder folder;
    CFakeControl* fake = nullptr;
};

TEST_F(ControlTest, MenuFollowsTheServerState) {
    CTestWindow window(fake);
    struct Case {
        ServerState state;
        const char* text;
        bool checked;
        bool enabled;
        const char* tip;
    } cases[] = {
        {ServerState::Running, "Stop Dorvex", true, true, " is running"},
        {ServerState::Stopped, "Start Dorvex", false, true, " is stopped"},
        // No permission to see the server: never shown as stopped.
        {ServerState::Unknown, "Start Dorvex", false, false, " state is unknown"},
    };
    for (const Case& c : cases) {
        fake->state = c.state;
        window.RefreshMenu();
        QAction* action = window.StartStopAction();
        EXPECT_EQ(action->text().toStdString(), c.text);
        EXPECT_EQ(action->isChecked(), c.checked);
        EXPECT_EQ(action->isEnabled(), c.enabled);
        EXPECT_TRUE(window.Tip().endsWith(c.tip)) << window.Tip().toStdString();
        EXPECT_LE(window.Tip().size(), 63);
        if (c.state == ServerState::Running)
            SaveScreenshot(window.Menu(), "sorvic-menu-running");
    }
    EXPECT_TRUE(window.Menu().actions().front()->text().contains("the fake server"));
    EXPECT_FALSE(window.Menu().actions().front()->isEnabled());
}

TEST_F(ControlTest, StartStopActsOnTheStateFound) {
    CTestWindow window(fake);
    fake->state = ServerState::Stopped;
    window.StartStop();
    EXPECT_EQ(fake->starts, 1);
    EXPECT_EQ(window.State(), ServerState::Running);
    window.StartStop();
    EXPECT_EQ(fake->stops, 1);
    EXPECT_EQ(window.State(), ServerState::Stopped);
    fake->state = ServerState::Unknown;
    window.StartStop();
    EXPECT_EQ(fake->starts + fake->stops, 2);
}

TEST_F(ControlTest, StartHonoursAutoRun) {
    folder.Write("domain.cfg", "<database><domain><item><domain>a.test</domain></item></domain></database>");
    for (const char* autoRun : {"1", "0"}) {
        SetValue("AutoRun", autoRun);
        CTestWindow window(fake);
        window.Start();
        EXPECT_EQ(fake->starts, autoRun[0] == '1' ? 1 : 0) << autoRun;
        EXPECT_FALSE(window.WizardRunning());
    }
}

TEST_F(ControlTest, ExitAsksBeforeStoppingAndSessionEndNeverStops) {
    struct Case {
        int answer;
        int stops;
        bool leaves;
    } cases[] = {{QMessageBox::No, 0, true}, {QMessageBox::Yes, 1, true}, {QMessageBox::Cancel, 0, false}};
    for (const Case& c : cases) {
        auto window = std::make_unique<CTestWindow>(fake);
        fake->state = ServerState::Running;
        window->exitAnswer = c.answer;
        QSignalSpy leaving(window.get(), &CControlWindow::Leaving);
        window->Exit();
        EXPECT_EQ(fake->stops, c.stops);
        EXPECT_EQ(leaving.count(), c.leaves ? 1 : 0);
        // The end of the desktop session destroys the window without Exit.
        int stopsAtEnd = -1;
        fake->stopsAtEnd = &stopsAtEnd;
        window.reset();
        EXPECT_EQ(stopsAtEnd, c.stops);
    }
}

TEST_F(ControlTest, AdminToolIsAnAbsolutePathWithArguments) {
    SetValue("AdminProg", "Admin --host \"my server\"");
    std::vector<std::string> argv = AdminToolCommand();
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], (folder.Path() / "Admin").string());
    EXPECT_EQ(argv[2], "my server");

    CTestWindow window(fake);
    window.Administration(); // no such program here
    EXPECT_EQ(window.adminErrors, 1);
    SetValue("AdminProg", "");
    window.Administration();
    EXPECT_EQ(window.adminErrors, 2);
}

// A wizard that waits until the test lets it go, then makes a domain.
void WriteFakeWizard(const TempFolder& folder) {
    folder.Write("Initializers", "#!/bin/sh\n"
                                 "cd \"$(dirname \"$0\")\"\n"
                                 "read line < go\n"
                                 "printf '<database><domain><item><domain>a.test</domain></item></domain>"
                                 "</database>' > domain.cfg\n");
    ::chmod((folder.Path() / "Initializers").c_str(), 0755);
    ::mkfifo((folder.Path() / "go").c_str(), 0600);
}

TEST_F(ControlTest, FirstRunAwaitsTheWizardWithoutFreezing) {
    struct Case {
        const char* autoRun;
        int starts;
    } cases[] = {{"1", 1}, {"0", 0}};
    for (const Case& c : cases) {
        std::filesystem::remove(folder.Path() / "domain.cfg");
        std::filesystem::remove(folder.Path() / "go");
        WriteFakeWizard(folder);
        SetValue("AutoRun", c.autoRun);
        CTestWindow window(fake);
        fake->state = ServerState::Running;
        QSignalSpy finished(&window, &CControlWindow::WizardFinished);
        window.Start();
        ASSERT_TRUE(window.WizardRunning());
        // The event loop goes on while the wizard runs.
        QTimer tick;
        tick.setSingleShot(true);
        QSignalSpy ticked(&tick, &QTimer::timeout);
        tick.start(10);
        ASSERT_TRUE(ticked.wait(5000));
        EXPECT_TRUE(window.WizardRunning());
        EXPECT_EQ(finished.count(), 0);

        int go = ::open((folder.Path() / "go").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(go, 0);
        ASSERT_EQ(::write(go, "go\n", 3), 3);
        ::close(go);
        ASSERT_TRUE(finished.wait(20000));
        // The server was stopped to read the new domain, and started again with AutoRun.
        EXPECT_EQ(fake->stops, 1) << c.autoRun;
        EXPECT_EQ(fake->starts, c.starts) << c.autoRun;
        EXPECT_TRUE(HasDomainItem());
    }
}

// A desktop user's controller beside a server run by root, whose files are
// its own: a domain file it may not read is no first run.
TEST_F(ControlTest, FirstRunCheckOfAnotherUserNeverTakesAnUnreadableFileForNoDomain) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const uid_t nobody = 65534;
    folder.Write("Initializers", "#!/bin/sh\nexec sleep 60\n");
    ::chmod((folder.Path() / "Initializers").c_str(), 0755);
    ::chmod(folder.Path().c_str(), 0711);
    const std::string domain = "<database><domain><item><domain>a.test</domain></item></domain></database>";
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        bool wizard;
        bool problem;
    } cases[] = {
        {"root's own", domain, 0600, false, true},
        {"readable", domain, 0644, false, false},
        {"no domain yet", "<database><domain></domain></database>", 0644, true, false},
    };
    for (const Case& c : cases) {
        folder.Write("domain.cfg", c.text);
        ::chmod((folder.Path() / "domain.cfg").c_str(), c.mode);
        CTestWindow window(fake);
        ASSERT_EQ(::seteuid(nobody), 0);
        window.Start();
        ASSERT_EQ(::seteuid(0), 0);
        EXPECT_EQ(window.WizardRunning(), c.wizard) << c.name;
        if (c.problem) {
            EXPECT_NE(window.domainFileProblem.find((folder.Path() / "domain.cfg").string()),
                      std::string::npos);
            EXPECT_NE(window.domainFileProblem.find("Permission denied"), std::string::npos);
        } else {
            EXPECT_EQ(window.domainFileProblem, "") << c.name;
        }
    }
    EXPECT_EQ(DomainFileProblem(), ""); // root reads it
}

void WriteLanguageFile(const TempFolder& folder, const std::string& options) {
    folder.Write("language/english.ini", "[Options]\r\n" + options);
    folder.Write("language/chinese_gb.ini", "[Options]\r\n" + options);
}

TEST_F(ControlTest, OptionsWriteTheKeyStoreAndTheStartType) {
    WriteLanguageFile(folder, "english=English\r\nchinese_gb=Chinese (GB)\r\n");
    SetValue("Language", "english");
    SetValue("AutoRun", "0");
    CFakeControl control;
    {
        COptionsDlg dialog(control);
        auto* languages = dialog.findChild<QComboBox*>("language");
        auto* autoRun = dialog.findChild<QCheckBox*>("autorun");
        ASSERT_EQ(languages->count(), 2);
        EXPECT_EQ(languages->currentText(), "English");
        EXPECT_FALSE(autoRun->isChecked());
        dialog.show();
        SaveScreenshot(dialog, "sorvic-options");
        autoRun->setChecked(true);
        languages->setCurrentIndex(1);
        dialog.accept();
    }
    EXPECT_EQ(control.autoStarts, std::vector<bool>{true});
    EXPECT_EQ(Value("AutoRun"), "1");
    EXPECT_EQ(Value("Language"), "chinese_gb");

    // A start type that cannot be changed leaves AutoRun; the language is written all the same.
    control.autoStartWorks = false;
    {
        COptionsDlg dialog(control);
        dialog.findChild<QCheckBox*>("autorun")->setChecked(false);
        dialog.findChild<QComboBox*>("language")->setCurrentIndex(0);
        dialog.accept();
    }
    EXPECT_EQ(Value("AutoRun"), "1");
    EXPECT_EQ(Value("Language"), "english");

    // A language file without display names offers nothing: the language stays.
    WriteLanguageFile(folder, "caption=Options...\r\n");
    SetValue("Language", "chinese_gb");
    {
        COptionsDlg dialog(control);
        EXPECT_EQ(dialog.findChild<QComboBox*>("language")->count(), 0);
        dialog.accept();
    }
    EXPECT_EQ(Value("Language"), "chinese_gb");
}

TEST_F(ControlTest, AboutShowsTheBranding) {
    folder.Write("config/config.ini", "[Config]\r\nsystemname=Acme Mail\r\nversion=2.1\r\n");
    LoadControlSettings(folder.Path());
    CAboutDialog about;
    about.show();
    SaveScreenshot(about, "sorvic-about");
    bool found = false;
    for (QLabel* label : about.findChildren<QLabel*>())
        found = found || label->text().contains("Acme Mail 2.1");
    EXPECT_TRUE(found);
}

} // namespace
