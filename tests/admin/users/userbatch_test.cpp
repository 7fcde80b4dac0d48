// The bulk update sheet and the user list's bulk update offscreen against the scripted
// transport: what each account is sent, where the domain's storage stops the run, the summary.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/users/userbatchsheet.h"
#include "admin/users/usersviews.h"
#include "admin/users/userview.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

std::vector<std::string> Tags(const std::string& request) {
    std::vector<std::string> tags;
    for (const auto& [tag, value] : KitRequestFields(request))
        tags.push_back(tag);
    return tags;
}

class UserBatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterUserViews(); }
    void SetUp() override {
        connection.mainDomain = "main.test";
        view.resize(900, 360);
        view.show();
    }
    // Three accounts of example.test, of 5 MB each, the second pending.
    void Load(const std::string& domainExtra) {
        transport.Expect("1031015",
                         CScriptedTransport::Reply(
                             "success", "<domain><item><domain>main.test</domain><type>1</type></item>"
                                        "<item><domain>example.test</domain><type>0</type>" +
                                            domainExtra + "</item></domain>"));
        std::string users = "<user>";
        for (const char* name : {"u1", "u2", "u3"})
            users += std::string("<item><name>") + name +
                     "</name><domain>example.test</domain><password>********</password><mailquota>5242880"
                     "</mailquota><usedmailquota>77</usedmailquota><createtime>1700000000</createtime>" +
                     (name == std::string("u2") ? "<accountstatus>2</accountstatus>" : "") + "</item>";
        transport.Expect("1041015", CScriptedTransport::Reply("success", users + "</user>"));
        view.Refresh();
        view.DomainBox()->setCurrentIndex(1);
        view.List()->SelectRows({0, 1, 2});
    }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    CUserView view{&connection};
};

TEST_F(UserBatchTest, OnlyTheUpdatedSettingsAreSentAndAPendingAccountIsWelcomedWhenLetIn) {
    Load({});
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        QWidget* general = sheet.Page(0);
        EXPECT_FALSE(KitControl<QComboBox>(general, 1171)->isEnabled());
        KitSetChecked(general, 1477, true);
        EXPECT_TRUE(KitControl<QComboBox>(general, 1171)->isEnabled());
        KitSelect(general, 1171, 0);
        KitScreenshot(&sheet, "users_batch_general");
        sheet.SetActivePage(1);
        KitSetChecked(sheet.Page(1), 1064, true);
        KitSetChecked(sheet.Page(1), 1448, true); // Disable POP3
        KitSetChecked(sheet.Page(1), 1067, true); // Disable netstore, left clear: allowed
        KitScreenshot(&sheet, "users_batch_right");
        sheet.SetActivePage(2);
        KitSetChecked(sheet.Page(2), 1063, true);
        KitSetChecked(sheet.Page(2), 1446, true);
        KitSetChecked(sheet.Page(2), 1447, true);
        KitScreenshot(&sheet, "users_batch_sendrecv");
        sheet.SetActivePage(3);
        KitScreenshot(&sheet, "users_batch_quota");
        return PressButton(sheet, 1);
    });
    for (int i = 0; i < 3; ++i)
        transport.Expect("1041112", CScriptedTransport::Reply("success"));
    view.OnBulkUpdate();
    ASSERT_EQ(3, transport.Count("1041112"));
    std::vector<std::string> sent;
    for (const std::string& request : transport.Requests())
        if (KitRequestCommand(request) == "1041112")
            sent.push_back(request);
    // u1 was normal already: its status is not sent again, nor any counter, time or secret.
    EXPECT_EQ((std::vector<std::string>{"name", "domain", "allowalldomain", "pop3control", "netstorecontrol",
                                        "sendcongratsmail", "oldmailquota", "oldnetstorequota"}),
              Tags(sent[0]));
    EXPECT_EQ("3", KitRequestField(sent[0], "allowalldomain"));
    EXPECT_EQ("1", KitRequestField(sent[0], "pop3control"));
    EXPECT_EQ("1", KitRequestField(sent[0], "netstorecontrol"));
    EXPECT_EQ("0", KitRequestField(sent[0], "sendcongratsmail"));
    EXPECT_EQ("u2", KitRequestField(sent[1], "name"));
    EXPECT_EQ("0", KitRequestField(sent[1], "accountstatus"));
    EXPECT_EQ("1", KitRequestField(sent[1], "sendcongratsmail"));
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_FALSE(view.Button(1066)->isEnabled());
}

TEST_F(UserBatchTest, TheDomainsStorageStopsTheRunAtTheFirstAccountThatExceedsIt) {
    // 5 MB more fits once: 15360 of 20480 KB are booked.
    Load("<mailboxstorage>20480</mailboxstorage><usedmailboxstorage>15360</usedmailboxstorage>");
    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CKitSheet&>(d);
        sheet.SetActivePage(3);
        KitSetChecked(sheet.Page(3), 1480, true);
        KitType(sheet.Page(3), 1039, "10");
        return PressButton(sheet, 1);
    });
    transport.Expect("1041112", CScriptedTransport::Reply("success"));
    view.OnBulkUpdate();
    EXPECT_EQ(1, transport.Count("1041112"));
    EXPECT_EQ("10485760", KitRequestField(transport.LastRequest("1041112"), "mailquota"));
    EXPECT_EQ((QStringList{KitString(61644)}), messages.Texts());
    EXPECT_EQ(15360u + 5120u, view.Domains()[1].usedmailboxstorage);
}

TEST_F(UserBatchTest, FailedAccountsAreCountedInOneSummary) {
    Load({});
    script.Then([](CKitDialog& d) { return PressButton(static_cast<CKitSheet&>(d), 1); });
    transport.Expect("1041112", CScriptedTransport::Reply("success"));
    transport.Expect("1041112", CScriptedTransport::Reply("failure"));
    transport.Expect("1041112", "");
    view.OnBulkUpdate();
    EXPECT_EQ((QStringList{KitString(62895) + "\r\n" + KitString(62896) + "1\r\n" + KitString(62897) + "2"}),
              messages.Texts());
}

TEST(UserBatchSheet, QuotaChecksAndDomainAdministratorLocks) {
    CMessageRecorder messages;
    DomainItem domain{};
    domain.minmailboxquota = 10485760;
    domain.pop3control = 1;
    domain.netstorecontrol = 0;
    domain.expiretime = 5;
    CBatchUserSheet sheet;
    sheet.SetDomain(domain, true);
    sheet.EnsureInitialised();
    EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(0), 1478)->isEnabled());
    sheet.SetActivePage(1);
    EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(1), 1064)->isEnabled());
    EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(1), 1067)->isEnabled());
    EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(1), 1065)->isEnabled());
    sheet.SetActivePage(3);
    QWidget* quota = sheet.Page(3);
    EXPECT_FALSE(KitControl<QCheckBox>(quota, 1485)->isEnabled());
    EXPECT_FALSE(KitControl<QCheckBox>(quota, 1483)->isEnabled());
    KitSetChecked(quota, 1480, true);
    KitType(quota, 1039, "2048");
    EXPECT_FALSE(sheet.quota->LeavePage());
    EXPECT_EQ((QStringList{KitString(61272)}), messages.Texts());
    // A domain administrator's 0 becomes the domain's minimum, written in bytes, and he is told.
    KitType(quota, 1039, "0");
    EXPECT_FALSE(sheet.quota->LeavePage());
    EXPECT_EQ(KitString(90609, "10 " + KitString(KitText::UnitMB)), messages.Last());
    EXPECT_EQ("10485760", KitControl<QLineEdit>(quota, 1039)->text());
    EXPECT_EQ(2, KitControl<QComboBox>(quota, 1153)->currentIndex());
    EXPECT_TRUE(sheet.quota->LeavePage());
}

} // namespace
