#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "../../common/qtenvironment.h"
#include "../../common/tempfolder.h"
#include "../fakeserver.h"
#include "initializers/dialog/setupdialog.h"

namespace {

const auto* const Qt = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

template <class T> T* Find(QWidget& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Answers every message box that shows up with the button, until stopped.
class CBoxAnswerer {
  public:
    explicit CBoxAnswerer(QMessageBox::StandardButton button) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, button] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->button(button) ? box->button(button)->click() : box->accept();
            }
        });
        m_timer.start(20);
    }
    std::vector<QString> texts;

  private:
    QTimer m_timer;
};

TEST(SetupDialogTest, FieldsAreBoundAndPasswordsMasked) {
    TempFolder folder;
    CInitSetupDlg dialog(folder.Path());
    dialog.show();
    auto* mailbox = Find<QLineEdit>(dialog, "mailbox");
    auto* domain = Find<QLineEdit>(dialog, "domain");
    auto* password = Find<QLineEdit>(dialog, "password");
    auto* confirm = Find<QLineEdit>(dialog, "confirm");
    EXPECT_EQ(mailbox->maxLength(), 64);
    EXPECT_EQ(domain->maxLength(), 64);
    EXPECT_EQ(password->maxLength(), 32);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
    QTest::keyClicks(mailbox, "PostMaster");
    QTest::keyClicks(domain, "Example.TEST");
    EXPECT_EQ(mailbox->text(), "postmaster");
    EXPECT_EQ(domain->text(), "example.test");
    auto* smtpAuth = Find<QCheckBox>(dialog, "smtpauth");
    EXPECT_TRUE(smtpAuth->isChecked());
    EXPECT_FALSE(smtpAuth->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(dialog, "allowregister")->isChecked());
    EXPECT_EQ(dialog.windowTitle(), "Initialize Wizard Tool");
    SaveScreenshot(dialog, "wizard-empty");
}

TEST(SetupDialogTest, LanguageFileRenamesTheControls) {
    TempFolder folder;
    // A key store of its own: other programs' tests store a language of their own.
    ::setenv("ZQ_ETC", (folder.Path() / "etc").c_str(), 1);
    folder.Write("language/english.ini", "[InitSetup]\r\ncaption=Einrichtung\r\nsetup=Los\r\n");
    CInitSetupDlg dialog(folder.Path());
    EXPECT_EQ(dialog.windowTitle(), "Einrichtung");
    EXPECT_EQ(Find<QPushButton>(dialog, "setup")->text(), "Los");
    EXPECT_EQ(Find<QPushButton>(dialog, "close")->text(), "Close");
}

TEST(SetupDialogTest, RefusedAnswersWarnAndWriteNothing) {
    TempFolder folder;
    CInitSetupDlg dialog(folder.Path());
    dialog.show();
    Find<QLineEdit>(dialog, "mailbox")->setText("bob");
    Find<QLineEdit>(dialog, "domain")->setText("nodot");
    Find<QLineEdit>(dialog, "password")->setText("x");
    Find<QLineEdit>(dialog, "confirm")->setText("x");
    CBoxAnswerer answerer(QMessageBox::Ok);
    QTest::mouseClick(Find<QPushButton>(dialog, "setup"), Qt::LeftButton);
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], "The domain name is invalid!");
    EXPECT_FALSE(dialog.IsRunning());
    EXPECT_TRUE(Find<QPlainTextEdit>(dialog, "result")->toPlainText().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "domain.cfg"));
}

// An LDAP server that refuses every bind with operationsError: someone else's.
std::string ForeignBindAnswer(const std::string& request) {
    char id = request.size() > 4 && request[2] == 0x02 && request[3] == 0x01 ? request[4] : 1;
    return std::string{0x30, 0x0c, 0x02, 0x01, id, 0x61, 0x07, 0x0a, 0x01, 0x01, 0x04, 0x00, 0x04, 0x00};
}

TEST(SetupDialogTest, SetupRunsInTheBackgroundAndReports) {
    TempFolder folder;
    CFakeServer directory("", ForeignBindAnswer);
    folder.Write("service.cfg",
                 ServiceFile(ClosedPort(), ClosedPort(), ClosedPort(), ClosedPort(), directory.Port()));
    folder.Write("system.cfg",
                 "<database>\r\n<ldapinfo>\r\n<rootdn>cn=root</rootdn>\r\n<rootpwd>pw</rootpwd>\r\n"
                 "</ldapinfo>\r\n</database>\r\n");
    CInitSetupDlg dialog(folder.Path());
    dialog.show();
    Find<QLineEdit>(dialog, "mailbox")->setText("postmaster");
    Find<QLineEdit>(dialog, "domain")->setText("example.test");
    Find<QLineEdit>(dialog, "password")->setText("Hidden-77");
    Find<QLineEdit>(dialog, "confirm")->setText("Hidden-77");
    auto* setup = Find<QPushButton>(dialog, "setup");
    auto* close = Find<QPushButton>(dialog, "close");
    QSignalSpy finished(&dialog, &CInitSetupDlg::SetupFinished);
    // The question about the directory comes from the worker and is answered here.
    CBoxAnswerer answerer(QMessageBox::No);
    QTest::mouseClick(setup, Qt::LeftButton);
    EXPECT_FALSE(setup->isEnabled());
    EXPECT_FALSE(close->isEnabled());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(setup->isEnabled());
    EXPECT_TRUE(close->isEnabled());
    EXPECT_EQ(dialog.DomainOutcome(), 0);
    EXPECT_EQ(dialog.MailboxOutcome(), 0);
    EXPECT_EQ(dialog.SmtpOutcome(), 0);
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_TRUE(answerer.texts[0].startsWith("The LDAP port has been used by"))
        << answerer.texts[0].toStdString();

    QString report = Find<QPlainTextEdit>(dialog, "result")->toPlainText();
    EXPECT_TRUE(report.contains("Add new domain example.test success.")) << report.toStdString();
    EXPECT_TRUE(report.contains("Add new mailbox postmaster@example.test success."));
    EXPECT_TRUE(report.contains("POP3 password: ********"));
    EXPECT_TRUE(report.contains("Connect SMTP server failure!"));
    // The summary closes the report, then the built-in administrator's password shows once.
    QStringList lines = report.trimmed().split('\n');
    lines.removeAll(QString());
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].startsWith("Webmail URL: http://127.0.0.1:")) << report.toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("The password of the administrator admin is "));
    const QString adminPassword = lines[lines.size() - 2].section(' ', -1);
    EXPECT_EQ(16, adminPassword.size());
    EXPECT_EQ(1, report.count(adminPassword));
    EXPECT_NE(std::string::npos, folder.Read("adminuser.cfg").find("<username>admin</username>"));
    EXPECT_FALSE(report.contains("Hidden-77"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "userauth.cfg"));
    SaveScreenshot(dialog, "wizard-report");
}

TEST(SetupDialogTest, AboutShowsVersionAndCompany) {
    TempFolder folder;
    folder.Write("config/config.ini", "[Config]\r\nversion=9.9\r\ncompanyname=Acme Mail\r\n");
    CInitSetupDlg dialog(folder.Path());
    CInitAboutDlg about(dialog.Settings(), &dialog);
    EXPECT_TRUE(Find<QLabel>(about, "version")->text().contains("9.9"));
    EXPECT_TRUE(Find<QLabel>(about, "copyright")->text().contains("Acme Mail"));
    about.show();
    SaveScreenshot(about, "wizard-about");
}

} // namespace
