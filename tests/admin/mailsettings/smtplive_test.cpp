// The SMTP settings and POP3 download views against the real server in a program folder of
// the test's own: what the views save is what system.cfg and gateway.cfg keep, stored
// passwords survive a save that did not touch them, and a new SMTP session sees the options.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "../liveviewtest.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/mailsettingsviews.h"
#include "admin/mailsettings/pop3accview.h"
#include "admin/mailsettings/smtpview.h"
#include "common/digests.h"
#include "common/tcpsocket.h"

namespace {

// The text of the first element of that name inside the section ("<missing>" when absent).
std::string Element(const std::string& text, const std::string& name) {
    const size_t open = text.find("<" + name + ">");
    if (open == std::string::npos)
        return "<missing>";
    const size_t begin = open + name.size() + 2;
    return text.substr(begin, text.find("</" + name + ">", begin) - begin);
}

int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class SmtpLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterMailSettingsViews();
        // Scheduled tasks start within a fraction of a second instead of the next 38 s tick.
        ::setenv("DORVEX_SCHEDULER_TICK_MS", "200", 1);
        server = new adminpeers::DorvexServer({"smtp"});
        server->Write("system.cfg", "<database>\r\n<smtpoption>\r\n</smtpoption>\r\n</database>\r\n");
        server->Write("scheduler.cfg", "<database>\r\n</database>\r\n");
        server->Write("gateway.cfg", "<database>\r\n<pop3mail>\r\n</pop3mail>\r\n</database>\r\n");
        // As the installer leaves them: the server keeps a file's mode when it saves.
        for (const char* file : {"system.cfg", "gateway.cfg"})
            std::filesystem::permissions(server->Folder() / file, std::filesystem::perms::owner_read |
                                                                      std::filesystem::perms::owner_write);
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        MustConnect("root", adminpeers::DorvexServer::kRootPassword);
    }
    // The file holds passwords: a save must not open it to others.
    bool OwnerOnly(const std::string& file) {
        namespace fs = std::filesystem;
        return (fs::status(server->Folder() / file).permissions() &
                (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none;
    }
    std::string Section(const std::string& file, const std::string& name) {
        return Element(server->Read(file), name);
    }
};

void Send(CTcpSocket& socket, const std::string& text) {
    socket.Write(text.data(), static_cast<int>(text.size()));
}

// The EHLO reply of a new SMTP session on the server's SMTP port.
std::string EhloReply(int port) {
    CTcpSocket socket;
    socket.Create(SOCK_STREAM, 30, false);
    socket.Connect(netpeers::Loopback(static_cast<unsigned short>(port)));
    std::string reply;
    auto readUntilLast = [&] {
        reply.clear();
        char buffer[4096];
        // A reply ends with a line whose code is followed by a blank.
        while (!std::regex_search(reply, std::regex("(^|\n)\\d{3} [^\n]*\r\n$"))) {
            const int got = socket.Receive(buffer, sizeof buffer);
            if (got <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(got));
        }
    };
    readUntilLast();
    Send(socket, "EHLO client.test\r\n");
    readUntilLast();
    Send(socket, "QUIT\r\n");
    socket.CloseQuietly();
    return reply;
}

TEST_F(SmtpLiveTest, SmtpOptionsAreStoredAndARelayPasswordSurvivesASaveWithoutIt) {
    {
        CSmtpParamView view(&connection);
        view.Refresh();
        ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
        QWidget* basic = view.Page(CSmtpParamView::Basic);
        KitType(basic, 2047, "postmaster@main.test");
        KitType(basic, 2028, "3");
        KitSelect(basic, 1156, 0); // MB
        KitType(basic, 2048, "</option><relay>");
        QWidget* remote = view.Page(CSmtpParamView::Remote);
        KitSetChecked(remote, 1431, true);
        KitType(remote, 2037, "smarthost.test");
        KitSetChecked(remote, 2067, true);
        KitType(remote, 2041, "relayuser");
        KitType(remote, 2042, "relaypw");
        QWidget* routes = view.Page(CSmtpParamView::DomainDelivery);
        KitType(routes, 2153, "a.test");
        KitType(routes, 2133, "mx.a.test");
        KitSetChecked(routes, 1475, true);
        KitType(routes, 2151, "bob");
        KitType(routes, 2152, "routepw");
        KitControl<QPushButton>(routes, 2069)->click();
        ASSERT_TRUE(view.Apply()) << messages.Last().toStdString();
    }
    const std::string saved = Section("system.cfg", "smtpoption");
    EXPECT_EQ(std::to_string(3 * 1048576), Element(saved, "maxmessagesize"));
    EXPECT_EQ("&lt;/option&gt;&lt;relay&gt;", Element(saved, "ehlohostname")); // a value, escaped
    EXPECT_EQ(1, Count(saved, "<relay>"));
    EXPECT_EQ(EncodeBase64Value("relaypw"), Element(saved, "relayauthpassword"));
    EXPECT_EQ("a.test:mx.a.test:25:1:bob:" + EncodeBase64Value("routepw") + ":",
              Element(saved, "domainhost"));
    EXPECT_TRUE(OwnerOnly("system.cfg"));

    // Read back: the passwords are not shown; saving again without typing them keeps them.
    {
        CSmtpParamView view(&connection);
        view.Refresh();
        EXPECT_TRUE(KitControl<QLineEdit>(view.Page(CSmtpParamView::Remote), 2042)->text().isEmpty());
        EXPECT_EQ("3", KitControl<QLineEdit>(view.Page(CSmtpParamView::Basic), 2028)->text());
        KitType(view.Page(CSmtpParamView::Basic), 2045, "7");
        ASSERT_TRUE(view.Apply()) << messages.Last().toStdString();
    }
    const std::string again = Section("system.cfg", "smtpoption");
    EXPECT_EQ("7", Element(again, "maxrcpttocount"));
    EXPECT_EQ(EncodeBase64Value("relaypw"), Element(again, "relayauthpassword"));
    EXPECT_EQ("a.test:mx.a.test:25:1:bob:" + EncodeBase64Value("routepw") + ":",
              Element(again, "domainhost"));

    // A new SMTP session announces the new size limit.
    EXPECT_NE(std::string::npos,
              EhloReply(server->ServicePort("smtp")).find("SIZE " + std::to_string(3 * 1048576)));
}

TEST_F(SmtpLiveTest, TwoAccountsAddedInOneSecondBothStayAndDeletingOneLeavesTheOther) {
    CPop3View view(&connection);
    view.resize(700, 400);
    view.show(); // rows are clicked
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    for (const char* user : {"ann", "ben"}) {
        script.Then([user](CKitDialog& d) {
            KitType(&d, 1022, user);
            KitType(&d, 1023, "secret");
            KitType(&d, 2133, "127.0.0.1");
            KitSetChecked(&d, 2137, false); // never collected: the test has no server for them
            KitType(&d, 2033, "local@main.test");
            return PressButton(d, 1);
        });
        view.OnAdd();
    }
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ(2, view.List()->RowCount());
    const std::string table = Section("gateway.cfg", "pop3mail");
    EXPECT_EQ(2, Count(table, "<pop3id>"));
    EXPECT_EQ(2, Count(table, "<password>" + EncodeBase64Value("secret") + "</password>"));
    EXPECT_TRUE(OwnerOnly("gateway.cfg"));
    const std::string firstId = view.List()->Row(0)->data(0, Qt::UserRole).toString().toStdString();
    const std::string secondId = view.List()->Row(1)->data(0, Qt::UserRole).toString().toStdString();
    EXPECT_NE(firstId, secondId);

    // Changing an account without typing its password keeps the stored one.
    KitClickRow(view.List(), 1);
    script.Then([](CKitDialog& d) {
        KitType(&d, 1004, "60");
        return PressButton(d, 1);
    });
    view.OnModify();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const std::string changed = Section("gateway.cfg", "pop3mail");
    EXPECT_EQ(2, Count(changed, "<password>" + EncodeBase64Value("secret") + "</password>"));
    EXPECT_EQ(1, Count(changed, "<timeout>60</timeout>"));

    KitClickRow(view.List(), 0);
    messages.answers = {QMessageBox::Ok};
    view.OnDelete();
    ASSERT_EQ(1, view.List()->RowCount());
    const std::string left = Section("gateway.cfg", "pop3mail");
    EXPECT_EQ(1, Count(left, "<pop3id>"));
    EXPECT_EQ(std::string::npos, left.find("<pop3id>" + firstId + "</pop3id>"));
    EXPECT_NE(std::string::npos, left.find("<pop3id>" + secondId + "</pop3id>"));
}

// Whether the text shows up in the server's system log before the time runs out.
bool WaitForLog(const adminpeers::DorvexServer& server, const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (server.Read("logs/system.log").find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST_F(SmtpLiveTest, AnAccountAddedInTheViewIsCollectedByTheSchedulersTask) {
    UserItem ann;
    ann.name = "ann";
    ann.password = "annpw";
    int exist = -1;
    ASSERT_EQ(0, CAdminClient().AddUser(ann, exist));

    // The outside POP3 server: one message waiting for carl.
    netpeers::TempDir outside;
    std::filesystem::create_directories(outside.Path() / "mail");
    std::ofstream(outside.Path() / "mail" / "u1", std::ios::binary)
        << "From: x@outside.test\r\nTo: ann@main.test\r\nSubject: collected\r\n\r\nHello.\r\n";
    netpeers::Child fake({"python3", std::string(DORVEX_SOURCE_DIR) + "/tests/e2e/pop3fake.py", "--folder",
                          outside.Path().string(), "--user", "carl", "--password", "carl<pw>"},
                         outside.Path() / "stderr");
    const std::string started = fake.ReadUntil("\n", 60);
    std::smatch port;
    ASSERT_TRUE(std::regex_search(started, port, std::regex("PORT (\\d+)"))) << started;

    CPop3View view(&connection);
    view.Refresh();
    script.Then([&](CKitDialog& d) {
        KitType(&d, 1022, "carl");
        KitType(&d, 1023, "carl<pw>");
        KitType(&d, 2133, "127.0.0.1");
        KitType(&d, 2134, QString::fromStdString(port[1].str()));
        KitType(&d, 2033, "ann@main.test");
        return PressButton(d, 1);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    const std::string reply =
        SendAdminRequest(CAdminRequest(111, 10)
                             .Text("name", "collect")
                             .Number("useras", 0)
                             .Number("closeras", 0)
                             .Number("enable", 1)
                             .Number("type", 0)
                             .Number("actiontime", static_cast<uint64_t>(std::time(nullptr)) - 1)
                             .Text("lastruntime", "")
                             .Number("action", 1)
                             .Bare());
    ASSERT_NE(std::string::npos, reply.find("<result>success</result>")) << reply;
    ASSERT_TRUE(WaitForLog(*server, "It is finish that receiving system pop3 mail. scheduler: collect", 120))
        << server->Read("logs/system.log");
    EXPECT_NE(
        std::string::npos,
        server->Read("logs/system.log").find("Success. Host: 127.0.0.1, UserName: carl, Receive Num: 1"));
}

} // namespace
