// The monitoring views against the real server in a program folder of the test's own, with
// mail sent by python's smtplib to a remote domain that waits in the queue (the server is not
// online): the SMTP log and a history file, a queued message read and deleted, the SMS queue
// kept when the mail queue is emptied, and the SMTP counters the traffic raised.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QPushButton>

#include <chrono>
#include <fstream>
#include <thread>

#include "../liveviewtest.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminlogin.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/monitor/desktopfiles.h"
#include "monitorpeers.h"
#include "admin/monitor/logview.h"
#include "admin/monitor/monitorviews.h"
#include "admin/monitor/queueview.h"
#include "admin/monitor/statisticsview.h"

namespace {

using monitortests::ReadBytes;

class MonitorLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterMonitorViews();
        server = new adminpeers::DorvexServer({"smtp"});
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        MustConnect("root", adminpeers::DorvexServer::kRootPassword);
    }
    void TearDown() override {
        LiveViewTest::TearDown();
        RemovePrivateTempFolder();
    }
    // Sends one message with python's smtplib to a remote domain.
    static void Send(const std::string& recipient, const std::string& subject) {
        const std::string script = "import smtplib, sys\n"
                                   "with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=60) as c:\n"
                                   "    c.ehlo('client.test')\n"
                                   "    c.sendmail('ann@sender.test', [sys.argv[2]],\n"
                                   "               'From: ann@sender.test\\r\\nTo: %s\\r\\nSubject: "
                                   "%s\\r\\n\\r\\nbody line\\r\\n.dot line\\r\\n'\n"
                                   "               % (sys.argv[2], sys.argv[3]))\n";
        const auto err = server->Folder() / "smtplib.err";
        ASSERT_EQ(0, netpeers::Run({"/usr/bin/python3", "-c", script,
                                    std::to_string(server->ServicePort("smtp")), recipient, subject},
                                   err))
            << ReadBytes(err.string());
    }
    // The queue's entry for the recipient once its first attempt was put off and its pass has
    // ended (a message in a pass stays when the queue is emptied).
    static QueueItem WaitQueued(const std::string& recipient) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<QueueItem> items;
            CAdminClient().ListMailQueue(items);
            for (const QueueItem& item : items)
                if (item.rcptto == recipient && item.flag == 1 &&
                    server->Read("logs/queue.log").find("end message[" + item.mailid + "]") !=
                        std::string::npos)
                    return item;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no waiting message for " << recipient;
        return {};
    }

    monitortests::RecordingOpener opened;
};

TEST_F(MonitorLiveTest, TheSmtpLogAndAHistoryFileAreShownOpenedAndEmptied) {
    Send("log@remote.test", "logged");
    WaitQueued("log@remote.test");
    // The session's last line comes after its reply to QUIT: wait for it, so emptying is last.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto closed = [] {
        const std::string log = server->Read("logs/smtp.log");
        const size_t at = log.find("log@remote.test");
        return at != std::string::npos && log.find("quit, closing connection", at) != std::string::npos;
    };
    while (!closed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(closed()) << server->Read("logs/smtp.log");
    server->Write("logs/smtp.log.1", "an older day\r\n");

    CLogView view(&connection, "smtp.log");
    view.resize(800, 400);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_TRUE(view.Text()->toPlainText().contains("log@remote.test"))
        << view.Text()->toPlainText().toStdString();
    ASSERT_EQ(2, view.Files()->count());
    EXPECT_EQ("smtp.log.1", view.Files()->itemText(1));
    KitScreenshot(&view, "monitor_live_log");

    KitSelect(&view, 1240, 1);
    EXPECT_EQ("an older day\n", view.Text()->toPlainText());
    KitControl<QPushButton>(&view, 1241)->click();
    ASSERT_EQ(1u, opened.opened.size());
    EXPECT_EQ("an older day\n", ReadBytes(opened.opened[0]));

    KitSelect(&view, 1240, 0);
    KitControl<QPushButton>(&view, 1236)->click();
    EXPECT_TRUE(view.Text()->toPlainText().isEmpty());
    EXPECT_EQ("", server->Read("logs/smtp.log"));
    view.Refresh();
    EXPECT_TRUE(view.Text()->toPlainText().isEmpty());
    EXPECT_EQ("an older day\r\n", server->Read("logs/smtp.log.1"));
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
}

TEST_F(MonitorLiveTest, AWaitingMessageIsListedReadAsEmlAndDeleted) {
    Send("read@remote.test", "to be read");
    const QueueItem waiting = WaitQueued("read@remote.test");
    ASSERT_FALSE(waiting.mailid.empty());

    CMailQueueView view(&connection);
    view.resize(900, 400);
    view.show();
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const int row = view.List()->FindRow(QString::fromStdString(waiting.mailid));
    ASSERT_GE(row, 0);
    EXPECT_EQ("ann@sender.test", view.List()->Row(row)->text(4));
    EXPECT_EQ("read@remote.test", view.List()->Row(row)->text(5));
    EXPECT_EQ(FormatQueueTime(waiting.createtime), view.List()->Row(row)->text(1));
    KitClickRow(view.List(), row);
    KitScreenshot(&view, "monitor_live_mailqueue");

    view.OnRead();
    ASSERT_EQ(1u, opened.opened.size());
    EXPECT_EQ(waiting.mailid + ".eml", std::filesystem::path(opened.opened[0]).filename());
    const std::string eml = ReadBytes(opened.opened[0]);
    // The message as its recipient gets it: the queue's stuffing and terminator undone.
    const std::string stored =
        server->Read("queue/header/" + waiting.mailid) + server->Read("queue/msg/" + waiting.mailid);
    ASSERT_NE(std::string::npos, stored.find("\r\n..dot line\r\n.\r\n"));
    std::string expected = stored.substr(0, stored.size() - 3);
    expected.erase(expected.find("\r\n..dot") + 2, 1);
    EXPECT_EQ(expected, eml);
    EXPECT_NE(std::string::npos, eml.find("Subject: to be read\r\n"));
    EXPECT_TRUE(eml.ends_with("\r\nbody line\r\n.dot line\r\n"));

    KitClickRow(view.List(), view.List()->FindRow(QString::fromStdString(waiting.mailid)));
    view.Button(1085)->click();
    EXPECT_EQ(-1, view.List()->FindRow(QString::fromStdString(waiting.mailid)));
    EXPECT_FALSE(std::filesystem::exists(server->Folder() / "queue" / "status" / waiting.mailid));
    view.Refresh();
    EXPECT_EQ(-1, view.List()->FindRow(QString::fromStdString(waiting.mailid)));
}

TEST_F(MonitorLiveTest, EmptyingTheMailQueueKeepsTheSmsQueue) {
    Send("gone@remote.test", "emptied");
    WaitQueued("gone@remote.test");
    server->Write(
        "queue/vexo/1700000000.1.1",
        "<database>\r\n<status>\r\n<createtime>1700000000</createtime>\r\n<retrytime>1700000000"
        "</retrytime>\r\n<sender>ann@main.test</sender>\r\n<flag>0</flag>\r\n<times>0</times>\r\n"
        "</status>\r\n<info>\r\n<sendto>+4912345</sendto>\r\n<content>hello</content>\r\n</info>\r\n"
        "</database>\r\n");

    CVexoQueueView sms(&connection);
    sms.resize(900, 400);
    sms.Refresh();
    ASSERT_EQ(1, sms.List()->RowCount());
    EXPECT_EQ((QStringList{"1700000000.1.1", FormatQueueTime(1700000000), FormatQueueTime(1700000000),
                           "ann@main.test", "+4912345", "Wait for delivery"}),
              sms.List()->Rows()[0]);
    KitScreenshot(&sms, "monitor_live_vexoqueue");

    CMailQueueView mail(&connection);
    mail.Refresh();
    EXPECT_GE(mail.List()->RowCount(), 1);
    mail.Button(1086)->click(); // the question is answered OK
    EXPECT_EQ(0, mail.List()->RowCount());
    mail.Refresh();
    EXPECT_EQ(0, mail.List()->RowCount());

    sms.Refresh();
    EXPECT_EQ(1, sms.List()->RowCount());
    EXPECT_TRUE(std::filesystem::exists(server->Folder() / "queue" / "vexo" / "1700000000.1.1"));
    sms.Button(1518)->click();
    EXPECT_EQ(0, sms.List()->RowCount());
    EXPECT_FALSE(std::filesystem::exists(server->Folder() / "queue" / "vexo" / "1700000000.1.1"));
    EXPECT_EQ((QStringList{KitString(90504), KitString(90505)}), messages.Texts());
}

TEST_F(MonitorLiveTest, StatisticsShowTheSmtpCountersTheTrafficRaised) {
    Send("count@remote.test", "counted");
    WaitQueued("count@remote.test");
    CTreeListView view(&connection);
    view.resize(600, 500);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_GE(view.Value("smtp", "connecttotal"), 1);
    EXPECT_GE(view.Value("smtp", "messagetotal"), 1);
    EXPECT_GE(view.Value("smtp", "messagebytes"), 10);
    QTreeWidgetItem* smtp = view.Tree()->topLevelItem(0);
    EXPECT_EQ("SMTP Statistics", smtp->text(0));
    EXPECT_EQ(QString::number(static_cast<long long>(view.Value("smtp", "messagetotal"))),
              smtp->child(3)->text(1));
    EXPECT_NE("0", smtp->child(0)->text(1));
    smtp->setExpanded(true);
    KitScreenshot(&view, "monitor_live_statistics");
}

TEST_F(MonitorLiveTest, NamesThatAreNotTheirsReachNothingOnTheServer) {
    const std::string before = server->Read("service.cfg");
    CAdminClient client;
    std::string content, list;
    EXPECT_EQ(CAdminClient::Done, client.GetLogFile("../service.cfg", content));
    EXPECT_EQ("", content);
    EXPECT_EQ(CAdminClient::Done, client.GetLogFiles("../service.cfg", content, list));
    EXPECT_EQ("", content);
    EXPECT_EQ(CAdminClient::Refused, client.ClearLogFile("../service.cfg"));
    EXPECT_EQ(CAdminClient::Refused, client.DeleteLogFile("../service.cfg"));
    EXPECT_EQ(CAdminClient::Refused, client.DeleteQueuedMail("../../service.cfg"));
    EXPECT_EQ(CAdminClient::Refused, client.DeleteVexoQueueItem("../../service.cfg"));
    EXPECT_EQ(CAdminClient::Done, client.GetQueuedMail("../../service.cfg", content));
    EXPECT_EQ("", content);
    EXPECT_EQ(before, server->Read("service.cfg"));

    // A domain administrator sees no log.
    MustConnect("dom", "dompw");
    CLogView view(&connection, "admin.log");
    view.Refresh();
    EXPECT_EQ(QStringList({"You have no right to do this operation!"}), messages.Texts());
    EXPECT_EQ(0, view.Files()->count());
}

} // namespace
