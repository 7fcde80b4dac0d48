// The windows of the administration tool, offscreen, against the real server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QProgressDialog>
#include <QTranslator>
#include <QStyle>
#include <QMenuBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "../client/adminpeers.h"
#include "../qtenvironment.h"
#include "admin/client/adminclient.h"
#include "admin/frame/aboutbox.h"
#include "admin/frame/childframe.h"
#include "admin/frame/adminapp.h"
#include "admin/frame/connectdlg.h"
#include "admin/frame/controls.h"
#include "admin/frame/mainframe.h"
#include "admin/frame/messages.h"
#include "admin/frame/passwordfield.h"
#include "admin/frame/icons.h"
#include "admin/frame/switcherbar.h"
#include "common/registry.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

const std::string kKey = "SOFTWARE\\Zanth Quorvel\\Admin";

// A settings view whose changes and save the test decides.
struct FakeSettingsView : IFeatureView {
    QWidget* widget = new QWidget;
    bool modified = false, saveWorks = true;
    int refreshed = 0, saved = 0, page = -1;
    QWidget* Widget() override { return widget; }
    void ShowPage(int shown) override { page = shown; }
    void Refresh() override { ++refreshed; }
    bool IsModified() const override { return modified; }
    bool SaveChanges() override {
        ++saved;
        if (saveWorks)
            modified = false;
        return saveWorks;
    }
};
FakeSettingsView* g_smtpView = nullptr;

// Answers every message box with the next scripted button, recording the texts.
// The question about a server's new certificate is answered Yes and kept apart.
struct ScriptedMessages {
    std::vector<QString> texts, certificates;
    std::deque<int> answers;
    ScriptedMessages() {
        SetAdminMessageHook([this](const QString& text, QMessageBox::Icon) {
            if (text.contains("SHA-256 fingerprint") && !text.contains("another certificate")) {
                certificates.push_back(text);
                return static_cast<int>(QMessageBox::Yes);
            }
            texts.push_back(text);
            if (answers.empty())
                return static_cast<int>(QMessageBox::Ok);
            int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~ScriptedMessages() { SetAdminMessageHook(nullptr); }
};

// Runs the action on the Connect dialog once it is up (the dialog runs its own event loop).
void WhenDialogOpens(std::function<void(CConnectDlg*)> action) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* dialog = dynamic_cast<CConnectDlg*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(dialog);
        }
    });
    timer->start();
}

// Fills the Connect dialog once it is up and presses OK.
void AnswerConnectDialog(const QString& user, const QString& password, bool remote = false, int port = 0) {
    WhenDialogOpens([=](CConnectDlg* dialog) {
        dialog->findChild<QLineEdit*>("userName")->setText(user);
        dialog->findChild<QLineEdit*>("password")->setText(password);
        if (remote) {
            dialog->findChild<QRadioButton*>("remoteHost")->click();
            dialog->findChild<QComboBox*>("hostList")->setEditText("127.0.0.1");
            dialog->findChild<QCheckBox*>("defaultPort")->setChecked(false);
            dialog->OnDefaultPort();
            dialog->findChild<QLineEdit*>("port")->setText(QString::number(port));
        }
        dialog->findChild<QPushButton*>("ok")->click();
    });
}

// What `openssl x509 -noout -fingerprint -sha256` prints for the certificate file, after its "=".
QString OpensslFingerprint(const std::filesystem::path& certificate) {
    QProcess openssl;
    openssl.start("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in",
                              QString::fromStdString(certificate.string())});
    openssl.waitForFinished(30000);
    const QString line = QString::fromUtf8(openssl.readAllStandardOutput()).trimmed();
    return line.mid(line.indexOf('=') + 1);
}

// The message box a text makes, as the administrator sees it, under build/screens/.
void SaveMessageScreenshot(const QString& text, const char* name) {
    QMessageBox box(QMessageBox::Warning, AdminSystemName(), text, QMessageBox::Yes | QMessageBox::No);
    box.show();
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(DORVEX_BIN_DIR "/../screens"));
    EXPECT_TRUE(box.grab().save(QStringLiteral(DORVEX_BIN_DIR "/../screens/") + name + ".png"));
}

TEST(FeatureTree, SystemAndDomainAdministratorsSeeTheirEntries) {
    EXPECT_EQ(49u, BuildFeatureRecords(0).size());
    // The tree names the SMS service as its index pages and log view do.
    for (const FeatureRecord& record : BuildFeatureRecords(0))
        if (record.featureIndex == 32 || record.featureIndex == 47)
            EXPECT_TRUE(record.caption.startsWith("VEXO")) << record.caption.toStdString();
    const std::vector<FeatureRecord> domain = BuildFeatureRecords(1);
    std::vector<int> indexes;
    for (const FeatureRecord& record : domain)
        indexes.push_back(record.featureIndex);
    EXPECT_EQ((std::vector<int>{0, 1, 10, 12, 13, 14, 20, 22, 23, 24, 25, 26, 27, 28, 49}), indexes);
    EXPECT_EQ(2, domain[3].parent); // Mail Monitoring under Advanced Settings
    EXPECT_TRUE(BuildFeatureRecords(-1).empty());
    EXPECT_EQ(35, FeatureIconIndex(48));
    EXPECT_EQ(36, FeatureIconIndex(kHelpFeature));
}

TEST(FeatureTree, EveryCaptionIsShownWholeWithAllBranchesOpen) {
    struct Owner : IChildFrameOwner {
        void OpenHelpContent() override {}
        void ChildClosing(CChildFrame*) override {}
    } owner;
    for (int userType : {0, 1}) {
        auto* child = new CChildFrame(&owner);
        child->GetLeftView()->BuildFeatureTree(userType);
        child->resize(900, 600);
        child->show();
        CLeftView* tree = child->GetLeftView();
        tree->expandAll();
        QApplication::processEvents();
        const int margins =
            3 * 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        const int icon = tree->style()->pixelMetric(QStyle::PM_SmallIconSize);
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const QRect cell = tree->visualItemRect(*it);
            EXPECT_LE(cell.left() + icon + tree->fontMetrics().horizontalAdvance((*it)->text(0)) + margins,
                      tree->viewport()->width())
                << (*it)->text(0).toStdString();
        }
        QDir().mkpath(QStringLiteral(DORVEX_BIN_DIR "/../screens"));
        if (userType == 0)
            EXPECT_TRUE(child->grab().save(
                QString::fromStdString(std::string(DORVEX_BIN_DIR) + "/../screens/admin_window_tree.png")));
        delete child;
    }
}

TEST(FeatureTree, IconsShowWhatTheFeatureIsAndNoErrorOrWarningSign) {
    const QImage critical =
        QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16).toImage();
    const QImage warning =
        QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16).toImage();
    for (int image = 0; image <= 36; ++image) {
        const QImage icon = FeatureIcon(image).pixmap(16).toImage();
        EXPECT_FALSE(icon.isNull()) << image;
        EXPECT_NE(critical, icon) << image;
        EXPECT_NE(warning, icon) << image;
    }
    EXPECT_STREQ("security-medium", FeatureIconName(16));
    EXPECT_STREQ("help-browser", FeatureIconName(FeatureIconIndex(kHelpFeature)));
}

// A translation changes what the windows show: menus, tree entries and messages.
class PrefixTranslator : public QTranslator {
  public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        return QString::fromUtf8(context) == "Admin" ? QStringLiteral("T:") + QString::fromUtf8(source)
                                                     : QString();
    }
};

TEST(FrameTexts, ATranslationChangesTheTreeTheMenusAndTheLanguageMenuShowsInstalledOnes) {
    PrefixTranslator translator;
    QApplication::installTranslator(&translator);
    EXPECT_EQ("T:Domains", BuildFeatureRecords(0)[22].caption);
    netpeers::TempDir tool;
    {
        CMainFrame frame(tool.Path(), AdminBranding{}, "english");
        QStringList menus, languages;
        for (QAction* action : frame.menuBar()->actions())
            menus << action->text();
        EXPECT_TRUE(menus.contains("T:&Help"));
        for (QMenu* menu : frame.menuBar()->findChildren<QMenu*>())
            if (menu->title() == "T:&Language")
                for (QAction* action : menu->actions())
                    languages << action->text();
        EXPECT_EQ((QStringList{"T:English"}), languages);
    }
    QApplication::removeTranslator(&translator);
    std::filesystem::create_directories(tool.Path() / "language");
    std::ofstream(tool.Path() / "language" / "chinese_gb.qm") << "x";
    CMainFrame frame(tool.Path(), AdminBranding{}, "english");
    QStringList languages;
    for (QMenu* menu : frame.menuBar()->findChildren<QMenu*>())
        if (menu->title() == "&Language")
            for (QAction* action : menu->actions())
                languages << action->text();
    EXPECT_EQ((QStringList{"Chinese(Simplified)", "English"}), languages);
}

TEST(FrameRequests, ACloseDuringARequestWaitsForItsEndAndALongRequestCanBeCancelled) {
    netpeers::TempDir tool;
    CMainFrame frame(tool.Path(), AdminBranding{}, "english");
    frame.show();
    bool visibleAfterClose = false;
    SetAdminRequestResponder([&](const std::string&) {
        frame.close();
        visibleAfterClose = frame.isVisible();
        return std::string("<protocol><result>success</result></protocol>");
    });
    EXPECT_FALSE(SendAdminRequest("<command>1031015</command>").empty());
    SetAdminRequestResponder(nullptr);
    EXPECT_TRUE(visibleAfterClose); // the caller of the request still runs
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isVisible(); }, 5000));

    // A request that runs on is offered for cancelling; Cancel ends its wait.
    frame.SetCancelOfferDelay(20);
    std::atomic<bool> cancelled{false};
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (auto* wait = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
            if (auto* button = wait->findChild<QPushButton*>())
                button->click();
    });
    press.start(10);
    frame.RunCancellable(
        [&] {
            for (int i = 0; i < 1000 && !cancelled; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        [&] { cancelled = true; });
    EXPECT_TRUE(cancelled);
}

TEST(SwitcherBar, ButtonsThatDoNotFitGoToTheOverflowMenu) {
    QMdiArea area;
    CWindowSwitcherBar bar(&area);
    bar.resize(400, 26);
    bar.show();
    std::vector<QMdiSubWindow*> frames;
    for (int i = 0; i < 3; ++i) {
        auto* frame = area.addSubWindow(new QWidget);
        frame->setWindowTitle(QStringLiteral("root@host%1:6000").arg(i));
        frames.push_back(frame);
        EXPECT_EQ(1, bar.AddButton(frame, QIcon()));
    }
    EXPECT_EQ(128, bar.ButtonWidth());
    EXPECT_EQ(2, bar.ShownCount());
    EXPECT_EQ(QStringList{"root@host2:6000"}, bar.HiddenTitles());
    EXPECT_FALSE(bar.OverflowButton()->isHidden());
    EXPECT_EQ(2, bar.ActiveIndex());

    bar.resize(401, 26); // the next size change: (400 - 3 - 14) / 3 = 127, all three fit
    bar.resize(400, 26);
    EXPECT_EQ(127, bar.ButtonWidth());
    EXPECT_EQ(3, bar.ShownCount());
    EXPECT_TRUE(bar.OverflowButton()->isHidden());

    for (int i = 3; i < 6; ++i) {
        auto* frame = area.addSubWindow(new QWidget);
        frame->setWindowTitle(QStringLiteral("root@host%1:6000").arg(i));
        frames.push_back(frame);
        bar.AddButton(frame, QIcon());
    }
    EXPECT_EQ(100, bar.ButtonWidth());
    EXPECT_EQ(3, bar.ShownCount());
    EXPECT_EQ(3, bar.HiddenTitles().size());
    frames[4]->showMinimized();
    bar.Activate(4);
    EXPECT_FALSE(frames[4]->isMinimized());
    EXPECT_EQ(frames[4], area.currentSubWindow());
    EXPECT_EQ(4, bar.ActiveIndex());

    EXPECT_EQ(1, bar.RemoveButton(frames[4]));
    EXPECT_EQ(0, bar.RemoveButton(frames[4]));
    for (int i : {0, 1, 2, 3, 5})
        bar.RemoveButton(frames[static_cast<size_t>(i)]);
    EXPECT_EQ(0, bar.ButtonCount());
    EXPECT_TRUE(bar.HiddenTitles().isEmpty());
    EXPECT_TRUE(bar.OverflowButton()->isHidden());
}

TEST(FrameControls, CaptionHeightMultiViewAndCredits) {
    CCaptionTitleButton button;
    button.SetIcon(QIcon(), true);
    EXPECT_EQ(std::max(48, std::min(static_cast<int>(button.fontMetrics().height() * 1.7), 96)),
              button.RecalcHeight());
    CMultiViewSplitter views;
    QWidget *first = new QWidget, *second = new QWidget, *third = new QWidget;
    EXPECT_EQ(1, views.AddView(first));
    EXPECT_EQ(2, views.AddView(second));
    EXPECT_EQ(3, views.AddView(third));
    EXPECT_EQ(third, views.currentWidget());
    views.ShowView(1);
    EXPECT_EQ(first, views.currentWidget());
    views.ShowView(99);
    EXPECT_EQ(1, views.ShownView());

    CAboutScroller scroller;
    EXPECT_FALSE(scroller.Start());
    scroller.SetCredits("a|b\t|", '|');
    scroller.SetSpeed(1, 0);
    EXPECT_EQ(40, scroller.Period());
    EXPECT_TRUE(scroller.Start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroller.ScrolledPixels() >= 2; }, 5000));
    scroller.Stop();
    EXPECT_FALSE(scroller.IsRunning());

    std::vector<QString> opened;
    SetAdminUrlOpener([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    CLinkLabel link;
    link.SetLinkTarget("https://example.test/");
    EXPECT_EQ("https://example.test/", link.text());
    link.Open();
    EXPECT_TRUE(link.IsVisited());
    EXPECT_EQ(std::vector<QString>{"https://example.test/"}, opened);
    SetAdminUrlOpener(nullptr);
}

class AdminWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterFeatureView(3, [] {
            auto view = std::make_unique<FakeSettingsView>();
            g_smtpView = view.get();
            return view;
        });
        SetAdminUrlOpener([this](const QString& target) {
            opened.push_back(target);
            return true;
        });
    }
    void TearDown() override {
        RegisterFeatureView(3, nullptr);
        SetAdminUrlOpener(nullptr);
    }
    netpeers::TempDir tool;
    std::vector<QString> opened;
};

TEST_F(AdminWindowsTest, StartConnectSwitchAskAndLogOut) {
    adminpeers::DorvexServer server;
    ScriptedMessages messages;
    EnsureRegistryKey(kKey);
    WriteRegistryString(kKey, "ShowDilaog", "1");
    WriteRegistryString(kKey, "Charset", "utf-8");
    WriteRegistryString(kKey, "HostType", "1");
    WriteRegistryString(kKey, "LastHost1", "127.0.0.1:" + std::to_string(server.Port()));

    CMailAdminApp app;
    ASSERT_TRUE(app.InitInstance(tool.Path(), false));
    CMainFrame* frame = app.MainFrame();
    EXPECT_EQ("Quorvel Mail Server -- Administration tool", frame->windowTitle());
    ASSERT_NE(nullptr, CStartupSplash::Current());

    // A key press ends the splash; the Connect dialog follows with the last remote host.
    bool checked = false;
    WhenDialogOpens([&](CConnectDlg* dialog) {
        EXPECT_TRUE(dialog->IsRemoteHost());
        EXPECT_EQ("127.0.0.1", dialog->findChild<QComboBox*>("hostList")->currentText());
        EXPECT_EQ(QString::number(server.Port()), dialog->findChild<QLineEdit*>("port")->text());
        EXPECT_TRUE(dialog->findChild<QLineEdit*>("port")->isEnabled());
        EXPECT_FALSE(dialog->findChild<QCheckBox*>("defaultPort")->isChecked());
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("showAtStartup")->isChecked());
        dialog->findChild<QLineEdit*>("userName")->setText("root");
        // A password longer than the server takes is typed whole and refused before anything goes out.
        auto* password = dialog->findChild<QLineEdit*>("password");
        const QString tooLong(70, QLatin1Char('p'));
        password->clear();
        QTest::keyClicks(password, tooLong);
        EXPECT_EQ(tooLong, password->text());
        QDir().mkpath(QStringLiteral(DORVEX_BIN_DIR "/../screens"));
        EXPECT_TRUE(dialog->grab().save(QStringLiteral(DORVEX_BIN_DIR "/../screens/admin_connect.png")));
        dialog->findChild<QPushButton*>("ok")->click();
        EXPECT_TRUE(messages.certificates.empty());
        password->setText("wrong");
        dialog->findChild<QPushButton*>("ok")->click(); // refused: the dialog stays
        dialog->findChild<QLineEdit*>("password")->setText(adminpeers::DorvexServer::kRootPassword);
        dialog->findChild<QPushButton*>("ok")->click();
        checked = true;
    });
    QTest::keyClick(frame, Qt::Key_Space);
    EXPECT_EQ(nullptr, CStartupSplash::Current());
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked && !frame->Children().isEmpty(); }, 30000));
    ASSERT_LE(2u, messages.texts.size());
    EXPECT_EQ(AdminPasswordTooLongText(), messages.texts[0]);
    EXPECT_EQ("Login failure! The username or password is error.", messages.texts[1]);
    // The certificate was shown once, before the first login went out.
    ASSERT_EQ(1u, messages.certificates.size());
    const QString question = messages.certificates[0];
    EXPECT_TRUE(question.contains("127.0.0.1:" + QString::number(server.Port())));
    // The fingerprint as openssl prints it for the server's certificate, and where the server shows it.
    const QString openssl = OpensslFingerprint(server.Folder() / "certs" / "server.crt");
    ASSERT_EQ(95, openssl.size()) << openssl.toStdString();
    EXPECT_TRUE(question.contains(openssl.left(48) + "\n" + openssl.mid(48))) << question.toStdString();
    EXPECT_TRUE(question.contains("logs/system.log")) << question.toStdString();
    SaveMessageScreenshot(question, "admin_certificate_question");

    CChildFrame* root = frame->Children().front();
    const QString port = QString::number(server.Port());
    EXPECT_EQ("root@127.0.0.1:" + port, root->windowTitle());
    // A new admin port (the services view moved it) shows in the title; back again for the test.
    root->SetPort(6123);
    EXPECT_EQ("root@127.0.0.1:6123", root->windowTitle());
    root->SetPort(server.Port());
    EXPECT_EQ("root@127.0.0.1:" + port, root->windowTitle());
    EXPECT_EQ(49, root->GetLeftView()->EntryCount());
    EXPECT_EQ("main.test", root->GetMainDomain());
    EXPECT_EQ(":: System Information", root->GetCaptionBarView()->TitleButton()->text());
    EXPECT_EQ("127.0.0.1:" + std::to_string(server.Port()), ReadRegistryString(kKey, "LastHost1"));

    // A domain administrator's window beside it, on the local host's name.
    WriteRegistryString(kKey, "HostType", "0");
    AnswerConnectDialog("dom", "dompw", true, server.Port());
    frame->OnConnect();
    ASSERT_EQ(2, frame->Children().size());
    CChildFrame* dom = frame->ActiveChild();
    EXPECT_EQ(15, dom->GetLeftView()->EntryCount());
    EXPECT_EQ(QStringList{"a.com"}, dom->GetAdminRange());
    EXPECT_EQ(2, frame->SwitcherBar()->ButtonCount());

    // Switching views in the system administrator's window.
    frame->SwitcherBar()->Activate(0);
    EXPECT_EQ(root, frame->ActiveChild());
    root->SelectFeature(23);
    EXPECT_EQ(":: Domains", root->GetCaptionBarView()->TitleButton()->text());
    EXPECT_TRUE(root->ShowFeature(150));
    EXPECT_EQ(0, root->CurrentFeature());

    // Help opens the help page and leaves the selection where it was, also after a mouse
    // click has been handled.
    std::filesystem::create_directories(tool.Path() / "help");
    std::ofstream(tool.Path() / "help" / "english-help.html") << "<html></html>";
    root->SelectFeature(26);
    CLeftView* tree = root->GetLeftView();
    tree->scrollToItem(tree->ItemOf(kHelpFeature));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->ItemOf(kHelpFeature)).center());
    QApplication::processEvents();
    ASSERT_FALSE(opened.empty());
    EXPECT_TRUE(opened.back().endsWith("help/english-help.html"));
    EXPECT_EQ(26, root->CurrentFeature());
    EXPECT_EQ(tree->ItemOf(26), tree->currentItem());
    EXPECT_EQ(QList<QTreeWidgetItem*>{tree->ItemOf(26)}, tree->selectedItems());
    // Help on a machine without a desktop's opener says what failed and where the file is.
    SetAdminUrlOpener(nullptr);
    {
        admintests::NoDesktopOpener none;
        const size_t shown = messages.texts.size();
        tree->setCurrentItem(tree->ItemOf(kHelpFeature));
        QApplication::processEvents();
        ASSERT_EQ(shown + 1, messages.texts.size());
        const QString file = QString::fromStdString((tool.Path() / "help" / "english-help.html").string());
        EXPECT_TRUE(messages.texts.back().contains(file)) << messages.texts.back().toStdString();
        EXPECT_TRUE(messages.texts.back().contains("xdg-open")) << messages.texts.back().toStdString();
        EXPECT_EQ(QList<QTreeWidgetItem*>{tree->ItemOf(26)}, tree->selectedItems());
    }
    // A help file that is not there is named as missing.
    std::filesystem::remove(tool.Path() / "help" / "english-help.html");
    frame->OpenHelpContent();
    EXPECT_TRUE(messages.texts.back().contains("english-help.html does not exist"))
        << messages.texts.back().toStdString();
    SetAdminUrlOpener([this](const QString& target) {
        opened.push_back(target);
        return true;
    });

    // Unsaved settings: Cancel stays, a failed save stays, No leaves.
    root->SelectFeaturePage(3, 2); // a view asked for with its page
    ASSERT_NE(nullptr, g_smtpView);
    FakeSettingsView* smtp = dynamic_cast<FakeSettingsView*>(root->GetFeatureView(3));
    ASSERT_NE(nullptr, smtp);
    EXPECT_EQ(3, root->CurrentFeature());
    EXPECT_EQ(2, smtp->page);
    smtp->modified = true;
    const size_t asked = messages.texts.size();
    messages.answers = {QMessageBox::Cancel};
    root->GetLeftView()->setCurrentItem(root->GetLeftView()->ItemOf(26));
    QApplication::processEvents();
    EXPECT_EQ(3, root->CurrentFeature());
    EXPECT_EQ(root->GetLeftView()->ItemOf(3), root->GetLeftView()->currentItem());
    EXPECT_EQ(QList<QTreeWidgetItem*>{root->GetLeftView()->ItemOf(3)}, root->GetLeftView()->selectedItems());
    EXPECT_EQ(asked + 1, messages.texts.size());
    EXPECT_EQ(QString::fromUtf8(AdminText::SaveChanges), messages.texts.back());
    smtp->saveWorks = false;
    messages.answers = {QMessageBox::Yes};
    root->GetLeftView()->setCurrentItem(root->GetLeftView()->ItemOf(26));
    EXPECT_EQ(3, root->CurrentFeature());
    EXPECT_EQ(1, smtp->saved);
    EXPECT_TRUE(smtp->modified);
    messages.answers = {QMessageBox::No};
    root->GetLeftView()->setCurrentItem(root->GetLeftView()->ItemOf(26));
    EXPECT_EQ(26, root->CurrentFeature());
    // The same entry again refreshes without a question.
    const size_t before = messages.texts.size();
    root->SelectFeature(26);
    EXPECT_EQ(before, messages.texts.size());

    // A picture of the main window for the reviewer.
    frame->resize(1100, 720);
    QApplication::processEvents();
    const std::string shot = std::string(DORVEX_BIN_DIR) + "/../admin-mainframe.png";
    EXPECT_TRUE(frame->grab().save(QString::fromStdString(shot)));

    // Closing a window logs out: its key is refused afterwards.
    const std::string rootKey = root->GetCryptKey().toStdString();
    const std::string domKey = dom->GetCryptKey().toStdString();
    root->close();
    QApplication::processEvents();
    EXPECT_EQ(1, frame->Children().size());
    EXPECT_EQ(1, frame->SwitcherBar()->ButtonCount());
    frame->close(); // the remaining window logs out with the frame
    QApplication::processEvents();
    ASSERT_TRUE(WaitForAdminLogouts(std::chrono::seconds(60)));
    for (const std::string& key : {rootKey, domKey}) {
        CFixedAdminConnection gone({"127.0.0.1", server.Port(), key});
        SetAdminRequestHost(&gone);
        CAdminClient client;
        std::vector<std::string> names;
        EXPECT_EQ(2, client.ListDomainNames(names));
        EXPECT_EQ("You don't login or session timeout! Please login again.", client.GetResultText());
        SetAdminRequestHost(nullptr);
    }
}

TEST_F(AdminWindowsTest, ASecondStartActivatesTheFirst) {
    EnsureRegistryKey(kKey);
    WriteRegistryString(kKey, "ShowDilaog", "0");
    CMailAdminApp app;
    ASSERT_TRUE(app.InitInstance(tool.Path(), false));
    CStartupSplash::Current()->HideSplash();
    app.MainFrame()->showMinimized();
    std::string output;
    // The real program, started a second time in the same lock folder.
    EXPECT_EQ(0, RunProgramWithOutput({std::string(DORVEX_BIN_DIR) + "/Admin"}, output)) << output;
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.MainFrame()->Activations() == 1; }, 10000));
    EXPECT_FALSE(app.MainFrame()->isMinimized());
}

TEST_F(AdminWindowsTest, AMissingSplashPictureStillOpensTheConnectDialog) {
    EnsureRegistryKey(kKey);
    WriteRegistryString(kKey, "ShowDilaog", "1");
    std::filesystem::create_directories(tool.Path() / "config");
    std::ofstream(tool.Path() / "config" / "config.ini")
        << "[Config]\r\nsplashbmp=missing.bmp\r\nsystemname=Mail Box\r\n";
    bool opened = false;
    WhenDialogOpens([&](CConnectDlg* dialog) {
        opened = true;
        dialog->reject();
    });
    CMailAdminApp app;
    ASSERT_TRUE(app.InitInstance(tool.Path(), false));
    EXPECT_EQ("Mail Box -- Administration tool", app.MainFrame()->windowTitle());
    EXPECT_EQ(nullptr, CStartupSplash::Current());
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 5000));
    EXPECT_TRUE(app.MainFrame()->Children().isEmpty());
}

} // namespace
