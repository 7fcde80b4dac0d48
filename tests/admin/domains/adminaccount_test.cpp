// The administrator view and its dialogs, and the change-password view, offscreen against the
// scripted transport: requests element by element, rows, messages.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "../qtenvironment.h"
#include "admin/domains/adminaccountdlg.h"
#include "admin/domains/adminaccountview.h"
#include "admin/domains/chgpasswdview.h"
#include "admin/frame/passwordfield.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

// Passwords the server refuses (it counts UTF-8 bytes: 33 accented letters are 66) and the
// longest it takes (64 bytes), all typed whole.
const QString kSeventy(70, QLatin1Char('p'));
const QString kAccented(33, QChar(0xE9));
const QString kLongest = QString(31, QChar(0xE9)) + "qq";

std::string AdminList() {
    return CScriptedTransport::Reply(
        "success", "<adminuser><item><username>ADMIN</username><password>********</password><usertype>0"
                   "</usertype><description>built in</description></item><item><username>dom</username>"
                   "<usertype>1</usertype><description>A &amp; B</description></item><item><username>root"
                   "</username><usertype>0</usertype></item></adminuser>");
}

std::string DomainNames() {
    return CScriptedTransport::Reply("success",
                                     "<domain><item><domain>a.com</domain></item><item><domain>"
                                     "b.com</domain></item><item><domain>c.com</domain></item></domain>");
}

QStringList Items(QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

class AdministratorTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterAdministratorView(); }
    void Show(CAdministratorView& view) {
        transport.Expect("12615", AdminList());
        view.Refresh();
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
};

TEST_F(AdministratorTest, RowsMarkTheBuiltInAccountWhichIsNeverChangedOrDeleted) {
    CAdministratorView view(&connection);
    Show(view);
    const QList<QStringList> rows = {{"*ADMIN", "Super administrator", "built in"},
                                     {"dom", "Domain administrator", "A & B"},
                                     {"root", "Super administrator", ""}};
    EXPECT_EQ(rows, view.List()->Rows());
    view.resize(560, 260);
    view.show();
    KitScreenshot(&view, "admin_list");
    KitClickRow(view.List(), 0);
    EXPECT_FALSE(view.Button(1179)->isEnabled());
    EXPECT_FALSE(view.Button(1180)->isEnabled());
    view.OnModify();
    EXPECT_EQ(0, transport.Count("12613"));
    KitClickRow(view.List(), 2, true);
    EXPECT_FALSE(view.Button(1179)->isEnabled());
    EXPECT_TRUE(view.Button(1180)->isEnabled());
    view.OnDelete();
    EXPECT_EQ((Fields{{"username", "root"}}), KitRequestFields(transport.LastRequest("12611")));
    EXPECT_EQ(2, transport.Count("12615")); // reloaded after the deletion

    // A failed list keeps the rows and shows the server's text; no reply shows 61451.
    messages.Clear();
    transport.Expect("12615", CScriptedTransport::Reply("You don't login"));
    view.Refresh();
    transport.Expect("12615", "");
    view.Refresh();
    EXPECT_EQ((QStringList{"You don't login", KitString(KitText::NoResponse)}), messages.Texts());
    EXPECT_EQ(0, view.List()->RowCount()); // the deletion's reload was empty
}

TEST_F(AdministratorTest, AddChecksTheDialogAndSendsEveryValueEscaped) {
    CAdministratorView view(&connection);
    Show(view);
    struct Case {
        QString name, password, confirm;
        bool domainAdmin;
        QString message;
    };
    const Case cases[] = {{"", "p", "p", false, KitString(61632)},
                          {".x", "p", "p", false, KitString(61482)},
                          {"a b", "p", "p", false, KitString(61482)},
                          {"a@b", "p", "p", false, KitString(61482)},
                          {"new", "", "p", false, KitString(61633)},
                          {"new", "p", "", false, KitString(61633)},
                          {"new", "p", "P", false, KitString(61634)},
                          {"new", "p", "p", true, KitString(61635)},
                          {"new", kSeventy, kSeventy, false, AdminPasswordTooLongText()},
                          {"new", kAccented, kAccented, false, AdminPasswordTooLongText()},
                          {"new", kSeventy, "p", false, AdminPasswordTooLongText()}};
    for (const Case& c : cases) {
        messages.Clear();
        transport.Expect("1031015", DomainNames());
        script.Then([&](CKitDialog& dialog) {
            KitType(&dialog, 1022, c.name);
            KitType(&dialog, 1023, c.password);
            KitType(&dialog, 2083, c.confirm);
            KitSetChecked(&dialog, c.domainAdmin ? 1185 : 1177, true);
            EXPECT_EQ(c.password, KitControl<QLineEdit>(&dialog, 1023)->text()); // never cut
            if (c.password == kSeventy && c.confirm == kSeventy)
                KitScreenshot(&dialog, "admin_add_long_password");
            return PressButton(dialog, 1);
        });
        view.OnAdd();
        EXPECT_EQ((QStringList{c.message}), messages.Texts()) << c.name.toStdString();
    }
    EXPECT_EQ(0, transport.Count("12610"));

    messages.Clear();
    transport.Expect("1031015", DomainNames());
    const QString description = "A & B </description><usertype>0</usertype>";
    script.Then([&](CKitDialog& dialog) {
        EXPECT_FALSE(KitControl<QListWidget>(&dialog, 1173)->isEnabled());
        KitType(&dialog, 1022, "helper");
        KitType(&dialog, 1023, "p<&>\"'");
        KitType(&dialog, 2083, "p<&>\"'");
        KitType(&dialog, 2149, description + QString(300, 'x'));
        KitSetChecked(&dialog, 1185, true);
        auto* all = KitControl<QListWidget>(&dialog, 1173);
        EXPECT_TRUE(all->isEnabled());
        EXPECT_EQ((QStringList{"a.com", "b.com", "c.com"}), Items(all));
        for (const QString& domain : {"c.com", "a.com"}) {
            all->setCurrentItem(all->findItems(domain, ::Qt::MatchExactly).front());
            KitControl<QPushButton>(&dialog, 1183)->click();
        }
        EXPECT_EQ((QStringList{"a.com", "c.com"}), Items(KitControl<QListWidget>(&dialog, 1174)));
        KitScreenshot(&dialog, "admin_add");
        return PressButton(dialog, 1);
    });
    transport.Expect("12610", CScriptedTransport::Reply("success"));
    view.OnAdd();
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const Fields expected = {{"username", "helper"},
                             {"password", "p<&>\"'"},
                             {"description", (description + QString(300, 'x')).left(256).toStdString()},
                             {"usertype", "1"},
                             {"adminrange", "a.com;c.com"}};
    EXPECT_EQ(expected, KitRequestFields(transport.LastRequest("12610")));
    EXPECT_EQ(2, transport.Count("12615"));

    // A refused add shows the fixed message and does not reload; the longest password goes whole.
    script.Then([](CKitDialog& dialog) {
        KitType(&dialog, 1022, "helper");
        KitType(&dialog, 1023, kLongest);
        KitType(&dialog, 2083, kLongest);
        return PressButton(dialog, 1);
    });
    transport.Expect("12610", CScriptedTransport::Reply("failure"));
    view.OnAdd();
    EXPECT_EQ((QStringList{KitString(KitText::OperationFailed)}), messages.Texts());
    EXPECT_EQ(kLongest.toUtf8().toStdString(), KitRequestField(transport.LastRequest("12610"), "password"));
    EXPECT_EQ(2, transport.Count("12615"));
}

TEST_F(AdministratorTest, EditSendsThePasswordOnlyWhenTypedAndAFailedGetOpensNoDialog) {
    CAdministratorView view(&connection);
    const std::string stored = CScriptedTransport::Reply(
        "success", "<username>dom</username><password>********</password><usertype>1</usertype>"
                   "<description>d</description><adminrange>b.com;A.COM</adminrange>");
    struct Case {
        QString typed; // empty: the password fields are left alone
        bool toSuper;
        Fields expected;
    };
    const Case cases[] = {
        {"",
         false,
         {{"username", "dom"}, {"description", "d"}, {"usertype", "1"}, {"adminrange", "A.COM;b.com"}}},
        {"n&w",
         true,
         {{"username", "dom"},
          {"password", "n&w"},
          {"description", "d"},
          {"usertype", "0"},
          {"adminrange", "b.com;A.COM"}}},
    };
    for (const Case& c : cases) {
        Show(view);
        view.List()->SelectRows({1});
        transport.Expect("12613", stored);
        transport.Expect("1031015", DomainNames());
        script.Then([&](CKitDialog& dialog) {
            auto* name = KitControl<QLineEdit>(&dialog, 1022);
            EXPECT_EQ("dom", name->text());
            EXPECT_FALSE(name->isEnabled());
            auto* password = KitControl<QLineEdit>(&dialog, 1023);
            EXPECT_NE("********", password->text()); // never the server's value
            EXPECT_EQ(QLineEdit::Password, password->echoMode());
            EXPECT_EQ((QStringList{"c.com"}), Items(KitControl<QListWidget>(&dialog, 1173)));
            EXPECT_EQ((QStringList{"A.COM", "b.com"}), Items(KitControl<QListWidget>(&dialog, 1174)));
            if (!c.typed.isEmpty()) {
                KitType(&dialog, 1023, c.typed);
                KitType(&dialog, 2083, c.typed);
            } else {
                KitScreenshot(&dialog, "admin_edit");
            }
            if (c.toSuper)
                KitSetChecked(&dialog, 1177, true);
            return PressButton(dialog, 1);
        });
        transport.Expect("12612", CScriptedTransport::Reply("success"));
        view.OnModify();
        EXPECT_EQ((Fields{{"username", "dom"}}), KitRequestFields(transport.LastRequest("12613")));
        EXPECT_EQ(c.expected, KitRequestFields(transport.LastRequest("12612")));
    }
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    // A new password the server would refuse is told, and the dialog stays until Cancel.
    Show(view);
    view.List()->SelectRows({1});
    transport.Expect("12613", stored);
    transport.Expect("1031015", DomainNames());
    const int changes = transport.Count("12612");
    script.Then([&](CKitDialog& dialog) {
        KitType(&dialog, 1023, kSeventy);
        KitType(&dialog, 2083, kSeventy);
        EXPECT_EQ(-1, PressButton(dialog, 1));
        EXPECT_EQ((QStringList{AdminPasswordTooLongText()}), messages.Texts());
        return PressButton(dialog, 2);
    });
    view.OnModify();
    EXPECT_EQ(changes, transport.Count("12612"));

    // A refused or unanswered get shows why and opens nothing.
    for (const auto& [reply, message] : std::vector<std::pair<std::string, int>>{
             {CScriptedTransport::Reply("failure"), KitText::OperationFailed}, {"", KitText::NoResponse}}) {
        messages.Clear();
        Show(view);
        view.List()->SelectRows({1});
        transport.Expect("12613", reply);
        const int opened = script.Opened();
        view.OnModify();
        EXPECT_EQ(opened, script.Opened());
        EXPECT_EQ((QStringList{KitString(message)}), messages.Texts());
    }
}

class ChgPasswdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterChgPasswdView();
        connection.userName = "root";
    }
    void Fill(const QString& oldPassword, const QString& newPassword, const QString& confirm) {
        KitType(&view, 1100, oldPassword);
        KitType(&view, 1101, newPassword);
        KitType(&view, 1102, confirm);
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
    CChgPasswdView view{&connection};
};

TEST_F(ChgPasswdTest, ChecksComeInOrderAndSendNothing) {
    EXPECT_FALSE(view.IsModified());
    EXPECT_FALSE(view.ResetButton()->isEnabled());
    KitType(&view, 1101, "x");
    KitType(&view, 1101, ""); // typed and deleted: still modified
    EXPECT_TRUE(view.IsModified());
    EXPECT_TRUE(view.ResetButton()->isEnabled());
    struct Case {
        QString oldPassword, newPassword, confirm;
        QString message;
    };
    const Case cases[] = {{"", "", "", KitString(61557)},
                          {"o", "", "", KitString(61558)},
                          {"o", "n", "", KitString(61559)},
                          {"o", "New", "new", KitString(61560)},
                          {"", "n", "n", KitString(61557)},
                          {"o", kSeventy, kSeventy, AdminPasswordTooLongText()},
                          {"o", kAccented, kAccented, AdminPasswordTooLongText()},
                          {kSeventy, "n", "n", AdminPasswordTooLongText()}};
    for (const Case& c : cases) {
        messages.Clear();
        Fill(c.oldPassword, c.newPassword, c.confirm);
        EXPECT_EQ(c.newPassword, KitControl<QLineEdit>(&view, 1101)->text()); // never cut
        EXPECT_FALSE(view.SaveChanges());
        ASSERT_EQ(1u, messages.boxes.size());
        EXPECT_EQ(c.message, messages.boxes[0].text);
        EXPECT_EQ(QMessageBox::Warning, messages.boxes[0].icon);
        EXPECT_TRUE(view.IsModified());
    }
    EXPECT_TRUE(transport.Requests().empty());

    // Without the logged-in name nothing is sent.
    connection.userName.clear();
    messages.Clear();
    Fill("o", "n", "n");
    view.ApplyButton()->click();
    EXPECT_EQ((QStringList{KitString(61561)}), messages.Texts());
    EXPECT_TRUE(transport.Requests().empty());

    // Reset empties the edits and leaves the view unmodified.
    EXPECT_EQ(QLineEdit::Password, KitControl<QLineEdit>(&view, 1101)->echoMode());
    view.ResetButton()->click();
    EXPECT_TRUE(KitControl<QLineEdit>(&view, 1100)->text().isEmpty());
    EXPECT_FALSE(view.IsModified());
}

TEST_F(ChgPasswdTest, TheRequestCarriesThePasswordsEscapedAndTheReplyDecides) {
    struct Case {
        std::string reply;
        int message;
        QMessageBox::Icon icon;
        bool saved;
    };
    const Case cases[] = {{CScriptedTransport::Reply("failure"), 61561, QMessageBox::Critical, false},
                          {"", KitText::NoResponse, QMessageBox::Critical, false},
                          {"<protocol></protocol>", KitText::NoResponse, QMessageBox::Critical, false},
                          {CScriptedTransport::Reply("success"), 61562, QMessageBox::Information, true}};
    for (const Case& c : cases) {
        messages.Clear();
        Fill("old<pw>", "a<&\"'b", "a<&\"'b");
        if (c.saved)
            KitScreenshot(&view, "chgpasswd");
        transport.Expect("12414", c.reply);
        EXPECT_EQ(c.saved, view.SaveChanges());
        const std::string request = transport.LastRequest("12414");
        EXPECT_NE(std::string::npos, request.find("<newpassword>a&lt;&amp;\"'b</newpassword>")) << request;
        const Fields expected = {
            {"username", "root"}, {"oldpassword", "old<pw>"}, {"newpassword", "a<&\"'b"}};
        EXPECT_EQ(expected, KitRequestFields(request));
        ASSERT_EQ(1u, messages.boxes.size());
        EXPECT_EQ(KitString(c.message), messages.boxes[0].text);
        EXPECT_EQ(c.icon, messages.boxes[0].icon);
        // A failure keeps what was typed; a success empties the fields.
        EXPECT_EQ(!c.saved, view.IsModified());
        EXPECT_EQ(c.saved ? QString() : QString("old<pw>"), KitControl<QLineEdit>(&view, 1100)->text());
    }

    // The longest passwords the server takes go whole.
    Fill(kLongest, kLongest, kLongest);
    transport.Expect("12414", CScriptedTransport::Reply("success"));
    EXPECT_TRUE(view.SaveChanges());
    const std::string longest = kLongest.toUtf8().toStdString();
    EXPECT_EQ((Fields{{"username", "root"}, {"oldpassword", longest}, {"newpassword", longest}}),
              KitRequestFields(transport.LastRequest("12414")));
}

} // namespace
