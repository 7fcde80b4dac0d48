// The filter, ETRN and monitoring views against the real server in a program folder of the
// test's own: what the views send is what filter.cfg, gateway.cfg and monitor.cfg keep, and
// what a refresh shows again.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/etrnview.h"
#include "admin/mailsettings/filterview.h"
#include "admin/mailsettings/mailruledlg.h"
#include "admin/mailsettings/mailruleview.h"
#include "admin/mailsettings/mailsettingsviews.h"
#include "common/digests.h"
#include "common/xmldoc.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

// The stored item holding the text, or "" when there is none.
std::string StoredItem(const std::string& file, const std::string& text) {
    const size_t at = file.find(text);
    if (at == std::string::npos)
        return {};
    const size_t begin = file.rfind("<item>", at);
    return file.substr(begin, file.find("</item>", at) - begin);
}

// The names of filter.cfg's rules by ascending order number.
std::vector<std::string> StoredFilterOrder(const std::string& file) {
    std::vector<std::pair<long, std::string>> rules;
    for (size_t at = file.find("<item>"); at != std::string::npos; at = file.find("<item>", at + 1)) {
        const std::string item = file.substr(at, file.find("</item>", at) - at);
        auto field = [&](const std::string& tag) {
            const size_t begin = item.find("<" + tag + ">") + tag.size() + 2;
            return item.substr(begin, item.find("</" + tag + ">") - begin);
        };
        rules.emplace_back(std::stol(field("orderid")), field("filtername"));
    }
    std::stable_sort(rules.begin(), rules.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& rule : rules)
        names.push_back(rule.second);
    return names;
}

class MailRulesLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterMailSettingsViews();
        server = new adminpeers::DorvexServer;
        // The files as a fresh installation has them.
        server->Write("filter.cfg", "<database>\r\n<filter>\r\n</filter>\r\n</database>\r\n");
        server->Write("gateway.cfg",
                      "<database>\r\n<pop3mail>\r\n</pop3mail>\r\n<etrn>\r\n</etrn>\r\n</database>\r\n");
        std::filesystem::permissions(server->Folder() / "gateway.cfg",
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
        server->Write("monitor.cfg", "<database>\r\n<stakeout>\r\n</stakeout>\r\n</database>\r\n");
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        const AdminLoginResult login = Connect("root", adminpeers::DorvexServer::kRootPassword);
        ASSERT_EQ(LoginDone, login.code) << login.text;
        connection.mainDomain = "main.test";
        connection.userType = login.userType;
    }
    static std::string ResultOf(const std::string& reply) {
        CXmlDoc doc;
        if (!OpenKitReply(reply, doc) || !doc.FindChildElem("result"))
            return "<none>";
        return doc.GetChildData();
    }
    void NoMessages() { ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString(); }
};

TEST_F(MailRulesLiveTest, RulesAddedAndMovedUpKeepTheirOrderInFilterCfg) {
    CFilterView view(&connection);
    view.resize(760, 300);
    view.show();
    view.Refresh();
    NoMessages();
    for (const char* name : {"A", "B", "C"}) {
        script.Then([name](CKitDialog& d) {
            KitType(&d, 2080, name);
            KitSelect(&d, 2050, 3);
            KitSelect(&d, 2051, 3);
            KitType(&d, 2082, QString("offer ") + name);
            return PressButton(d, 1);
        });
        view.OnAdd();
        NoMessages();
    }
    ASSERT_EQ((std::vector<std::string>{"A", "B", "C"}), StoredFilterOrder(server->Read("filter.cfg")));
    EXPECT_NE(std::string::npos, StoredItem(server->Read("filter.cfg"), "<filtername>C</filtername>")
                                     .find(EncodeBase64Value("offer C")));
    for (int step = 0; step < 2; ++step) {
        KitClickRow(view.List(), 2 - step);
        view.OnUp();
    }
    NoMessages();
    EXPECT_EQ((std::vector<std::string>{"C", "A", "B"}), StoredFilterOrder(server->Read("filter.cfg")));
    view.Refresh();
    QStringList shown;
    for (const QStringList& row : view.List()->Rows())
        shown << row.front();
    EXPECT_EQ((QStringList{"C", "A", "B"}), shown);
    KitScreenshot(&view, "filter_list_live");

    // Rules stored with one number move all the same.
    server->Write("filter.cfg",
                  "<database>\r\n<filter>\r\n"
                  "<item><filtername>X</filtername><filterfield>From</filterfield><filtertype>empty"
                  "</filtertype><orderid>1</orderid></item>\r\n"
                  "<item><filtername>Y</filtername><filterfield>From</filterfield><filtertype>empty"
                  "</filtertype><orderid>1</orderid></item>\r\n</filter>\r\n</database>\r\n");
    view.Refresh();
    KitClickRow(view.List(), 1);
    view.OnUp();
    NoMessages();
    EXPECT_EQ((std::vector<std::string>{"Y", "X"}), StoredFilterOrder(server->Read("filter.cfg")));
}

TEST_F(MailRulesLiveTest, AnEtrnServerAddedInTheDialogIsInGatewayCfgAndItsPasswordStaysThere) {
    CEtrnView view(&connection);
    view.resize(640, 260);
    view.show();
    view.Refresh();
    NoMessages();
    script.Then([](CKitDialog& d) {
        KitType(&d, 2153, "Held.test;other.test");
        KitType(&d, 2133, "127.0.0.1");
        KitType(&d, 2149, "</description><isauth>0</isauth>");
        KitSetChecked(&d, 2150, true);
        KitType(&d, 2151, "etrnuser");
        KitType(&d, 2152, "s3cret<&>");
        return PressButton(d, 1);
    });
    view.OnAdd();
    NoMessages();
    std::string item = StoredItem(server->Read("gateway.cfg"), "<domain>held.test;other.test</domain>");
    ASSERT_FALSE(item.empty()) << server->Read("gateway.cfg");
    EXPECT_NE(std::string::npos, item.find("<isauth>1</isauth>")) << item;
    EXPECT_NE(std::string::npos, item.find("&lt;/description&gt;&lt;isauth&gt;0")) << item;
    EXPECT_NE(std::string::npos, item.find(EncodeBase64Value("s3cret<&>"))) << item;
    // The file holding passwords stays the owner's alone when the server writes it again.
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(server->Folder() / "gateway.cfg").permissions());
    ASSERT_EQ(1, view.List()->RowCount());
    EXPECT_EQ(
        (QStringList{"held.test;other.test", "127.0.0.1", "Enable", "</description><isauth>0</isauth>"}),
        view.List()->Rows().front());

    const std::string get =
        SendAdminRequest(CAdminRequest(113, 13).Text("domain", "held.test;other.test").Bare());
    EXPECT_EQ(std::string::npos, get.find(EncodeBase64Value("s3cret<&>"))) << get;
    EXPECT_EQ(std::string::npos, get.find("s3cret")) << get;

    // A modify without a new password keeps the stored one.
    script.Then([](CKitDialog& d) {
        EXPECT_TRUE(KitControl<QLineEdit>(&d, 2152)->text().isEmpty());
        KitType(&d, 1004, "60");
        return PressButton(d, 1);
    });
    KitClickRow(view.List(), 0);
    view.OnModify();
    NoMessages();
    item = StoredItem(server->Read("gateway.cfg"), "<domain>held.test;other.test</domain>");
    EXPECT_NE(std::string::npos, item.find("<timeout>60</timeout>")) << item;
    EXPECT_NE(std::string::npos, item.find(EncodeBase64Value("s3cret<&>"))) << item;
}

TEST_F(MailRulesLiveTest, AMonitoringRuleAddedInTheDialogIsInMonitorCfg) {
    CMailRuleView view(kMonitorRules, &connection);
    view.resize(900, 300);
    view.show();
    script.Then([](CKitDialog& d) {
        KitType(&d, 1200, "Watch & see");
        KitType(&d, 1163, "bob");
        PressButton(d, 1165);
        KitType(&d, 1163, "boss@other.test");
        PressButton(d, 2071);
        return PressButton(d, 1);
    });
    view.OnAdd();
    NoMessages();
    const std::string item =
        StoredItem(server->Read("monitor.cfg"), "<monitoredmailbox>bob</monitoredmailbox>");
    ASSERT_FALSE(item.empty()) << server->Read("monitor.cfg");
    EXPECT_NE(std::string::npos, item.find("<monitorname>Watch &amp; see</monitorname>")) << item;
    EXPECT_NE(std::string::npos, item.find("<sendmanagementmailbox>boss@other.test</sendmanagementmailbox>"))
        << item;
    ASSERT_EQ(1, view.List()->RowCount());
    EXPECT_EQ((QStringList{"Watch & see", "bob", "boss@other.test", ""}), view.List()->Rows().front());
    KitScreenshot(&view, "monitor_list_live");
}

TEST_F(MailRulesLiveTest, ADomainAdministratorKeepsOnlyRulesAboutHisOwnMailboxes) {
    CAdminRequest keeper(126, 10);
    keeper.Text("username", "keeper").Text("password", "kp").Text("description", "").Number("usertype", 1);
    keeper.Text("adminrange", "a.com");
    ASSERT_EQ("success", ResultOf(SendAdminRequest(keeper.Bare())));
    CAdminRequest theirs(118, 11, 10);
    theirs.Text("monitorid", "").Text("monitorname", "theirs").Text("monitoredmailbox", "eve@b.com");
    theirs.Text("sendmanagementmailbox", "boss@a.com").Text("recvmanagementmailbox", "");
    ASSERT_EQ("success", ResultOf(SendAdminRequest(theirs.Bare())));

    const AdminLoginResult login = Connect("keeper", "kp");
    ASSERT_EQ(LoginDone, login.code);
    connection.userType = login.userType;
    connection.adminRange = {"a.com"};
    // A rule about another domain's mailbox is refused by the server itself.
    CAdminRequest outside(118, 11, 10);
    outside.Text("monitorid", "").Text("monitorname", "mine").Text("monitoredmailbox", "eve@b.com;*@*");
    outside.Text("sendmanagementmailbox", "keeper@a.com").Text("recvmanagementmailbox", "");
    EXPECT_EQ("You have no right to do this operation!", ResultOf(SendAdminRequest(outside.Bare())));
    EXPECT_EQ(std::string::npos, server->Read("monitor.cfg").find("<monitorname>mine</monitorname>"));

    CMailRuleView view(kMonitorRules, &connection);
    view.Refresh();
    NoMessages();
    QStringList names;
    for (const QStringList& row : view.List()->Rows())
        names << row.front();
    EXPECT_FALSE(names.contains("theirs"));
    // Managers outside the range are refused by the server too; the view shows its answer.
    for (const char* manager : {"boss@elsewhere.test", "boss@a.com"}) {
        script.Then([manager](CKitDialog& d) {
            KitType(&d, 1200, "ours");
            KitType(&d, 1163, "ann@a.com");
            PressButton(d, 1165);
            KitType(&d, 1163, manager);
            PressButton(d, 2073);
            return PressButton(d, 1);
        });
        view.OnAdd();
    }
    EXPECT_EQ((QStringList{"You have no right to do this operation!"}), messages.Texts());
    const std::string item = StoredItem(server->Read("monitor.cfg"), "<monitorname>ours</monitorname>");
    EXPECT_NE(std::string::npos, item.find("<recvmanagementmailbox>boss@a.com</recvmanagementmailbox>"))
        << item;
    ASSERT_EQ(1, view.List()->RowCount());
    EXPECT_EQ("ours", view.List()->Rows().front().front());
}

// The files of a folder under the program folder, read whole.
std::string FolderText(const std::filesystem::path& folder) {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

// No queued message: names starting with "." are temporaries.
bool NoQueuedMessage(const std::filesystem::path& status) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(status, error), end; !error && it != end; it.increment(error))
        if (!it->path().filename().string().starts_with("."))
            return false;
    return true;
}

class MailFilterDeliveryTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterMailSettingsViews();
        server = new adminpeers::DorvexServer({"smtp"});
        server->Write("filter.cfg", "<database>\r\n<filter>\r\n</filter>\r\n</database>\r\n");
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    }
};

TEST_F(MailFilterDeliveryTest, ADiscardRuleAddedInTheViewDropsMatchingMailWhileOtherMailArrives) {
    UserItem bob;
    bob.name = "bob";
    bob.password = "bobpw";
    int exist = -1;
    ASSERT_EQ(0, CAdminClient().AddUser(bob, exist));

    CFilterView view(&connection);
    view.Refresh();
    script.Then([](CKitDialog& d) {
        KitType(&d, 2080, "drop");
        KitSelect(&d, 2050, 3);
        KitSelect(&d, 2051, 2);
        KitType(&d, 2082, "please discard");
        return PressButton(d, 1);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    const std::string port = std::to_string(server->ServicePort("smtp"));
    for (const char* subject : {"please discard", "keep me"}) {
        const std::string python =
            "import smtplib\nwith smtplib.SMTP('127.0.0.1', " + port + ", timeout=120) as c:\n" +
            "    c.sendmail('sender@remote.test', ['bob@main.test'], 'Subject: " + subject +
            "\\r\\n\\r\\nx\\r\\n')\n";
        ASSERT_EQ(0, netpeers::Run({"python3", "-c", python}, server->Folder() / "smtp.err"))
            << server->Read("smtp.err");
    }
    // Both messages have been through the queue once the kept one is in and the queue is empty.
    const auto inbox = server->Folder() / "store" / "bob" / "INBOX";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline &&
           !(FolderText(inbox).find("keep me") != std::string::npos &&
             NoQueuedMessage(server->Folder() / "queue" / "status") &&
             server->Read("logs/queue.log").find("discards it.") != std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string delivered = FolderText(inbox);
    EXPECT_NE(std::string::npos, delivered.find("Subject: keep me")) << server->Read("logs/queue.log");
    EXPECT_EQ(std::string::npos, delivered.find("please discard"));
    EXPECT_NE(std::string::npos, server->Read("logs/queue.log").find("delivery failure: discards it."));
}

} // namespace
