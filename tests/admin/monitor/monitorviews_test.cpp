// The monitoring views offscreen against the scripted transport: the log views, the two queue
// views, the index pages and the statistics tree (rows, order, requests, messages), the
// natural sort as a table, and the private folder of the files handed to the desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QTest>

#include <algorithm>
#include <fstream>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/monitor/desktopfiles.h"
#include "monitorpeers.h"
#include "admin/monitor/logview.h"
#include "admin/monitor/monitorindex.h"
#include "admin/monitor/monitorviews.h"
#include "admin/monitor/queueview.h"
#include "admin/monitor/statisticsview.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using monitortests::ReadBytes;
using monitortests::RecordingOpener;

// Shown at a size that holds the rows, so the mouse finds them.
void Show(QWidget* view) {
    view->resize(900, 400);
    view->show();
    QApplication::processEvents();
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class MonitorViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterMonitorViews(); }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
    RecordingOpener opener;
};

QStringList ComboEntries(QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

std::string LogReply(const std::string& list, const std::string& content) {
    return "<protocol><backupfilelist>" + list + "</backupfilelist><content>" + content +
           "</content></protocol>";
}

// ---- Log views ----

TEST_F(MonitorViewTest, EachLogFeatureShowsItsOwnLog) {
    const std::pair<int, const char*> expected[] = {
        {35, "system.log"},     {36, "smtp.log"}, {37, "smtpssl.log"}, {42, "queue.log"},
        {44, "webmailssl.log"}, {47, "vexo.log"}, {48, "admin.log"}};
    for (auto [feature, file] : expected) {
        auto view = CreateFeatureView(feature, connection);
        ASSERT_TRUE(view);
        auto* log = dynamic_cast<CLogView*>(view->Widget());
        ASSERT_NE(nullptr, log) << feature;
        view->Refresh();
        EXPECT_EQ(file, KitRequestField(transport.LastRequest("1171015"), "filename")) << feature;
    }
    EXPECT_EQ("", LogFileOfFeature(34));
    EXPECT_EQ("smtp_log.txt", CLogView(&connection, "smtp.log").TempFileName());
}

TEST_F(MonitorViewTest, ALogIsShownWithItsHistoryFilesNewestFirst) {
    CLogView view(&connection, "admin.log");
    transport.Expect("1171015",
                     LogReply("admin.log.2;admin.log;admin.log.1;ADMIN.LOG;admin.log.10;admin.log.x;"
                              "admin.old",
                              "first line\r\n&lt;second&gt; &amp; more\r\n"));
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ(
        QStringList({"admin.log", "admin.log.x", "admin.old", "admin.log.1", "admin.log.2", "admin.log.10"}),
        ComboEntries(view.Files()));
    EXPECT_EQ(0, view.Files()->currentIndex());
    EXPECT_EQ("first line\n<second> & more\n", view.Text()->toPlainText());
    EXPECT_EQ(1, transport.Count("1171015")); // filling the combo box fetched nothing more

    // A history file is fetched on its own; the combo box stays.
    transport.Expect("1171013", "<protocol><content>older text</content></protocol>");
    KitSelect(&view, 1240, 3);
    EXPECT_EQ("admin.log.1", KitRequestField(transport.LastRequest("1171013"), "filename"));
    EXPECT_EQ("older text", view.Text()->toPlainText());
    EXPECT_EQ(6, view.Files()->count());
    Show(&view);
    KitScreenshot(&view, "monitor_log");
}

TEST_F(MonitorViewTest, OrderingHistoryFilesKeepsTheServersOrderForEqualNumbers) {
    const struct {
        const char* list;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"smtp.log", {}},
        {"smtp.log.3;smtp.log.1", {"smtp.log.1", "smtp.log.3"}},
        {"b;smtp.log.1;a", {"b", "a", "smtp.log.1"}}, // no "." reads as 0
        {"x.y;smtp.log.0;w.z", {"x.y", "smtp.log.0", "w.z"}},
        {";;smtp.log.2;;", {"smtp.log.2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, OrderLogBackups(c.list, "smtp.log")) << c.list;
}

TEST_F(MonitorViewTest, ALogTextHoldingTheClosingMarkerOrLargerThan64KbIsShownWhole) {
    CLogView view(&connection, "smtp.log");
    transport.Expect("1171015", LogReply("smtp.log", "a &lt;/content&gt; b"));
    view.Refresh();
    EXPECT_EQ("a </content> b", view.Text()->toPlainText());

    std::string big;
    for (int i = 0; big.size() < 200 * 1024; ++i)
        big += "line " + std::to_string(i) + " of the log\r\n";
    transport.Expect("1171015", LogReply("smtp.log", big + "the end"));
    view.Refresh();
    const QString shown = view.Text()->toPlainText();
    EXPECT_TRUE(shown.endsWith("the end"));
    EXPECT_EQ(static_cast<qsizetype>(big.size() - std::count(big.begin(), big.end(), '\r') + 7),
              shown.size());
}

TEST_F(MonitorViewTest, EmptyingTheSelectedFileClearsTheTextAndARefusalIsSaid) {
    CLogView view(&connection, "pop3.log");
    transport.Expect("1171015", LogReply("pop3.log;pop3.log.1", "current"));
    view.Refresh();
    transport.Expect("1171013", "<protocol><content>backup</content></protocol>");
    KitSelect(&view, 1240, 1);

    transport.Expect("1171116", CScriptedTransport::Reply("success"));
    KitControl<QPushButton>(&view, 1236)->click();
    EXPECT_EQ("pop3.log.1", KitRequestField(transport.LastRequest("1171116"), "filename"));
    EXPECT_TRUE(view.Text()->toPlainText().isEmpty());
    EXPECT_EQ(1, view.Files()->currentIndex());
    EXPECT_TRUE(messages.boxes.empty());

    KitSelect(&view, 1240, 0);
    transport.Expect("1171013", "<protocol><content>backup</content></protocol>");
    KitSelect(&view, 1240, 1);
    transport.Expect("1171116", CScriptedTransport::Reply("failure"));
    KitControl<QPushButton>(&view, 1236)->click();
    EXPECT_EQ(QStringList({KitString(KitText::OperationFailed)}), messages.Texts());
    EXPECT_FALSE(view.Text()->toPlainText().isEmpty());
}

TEST_F(MonitorViewTest, DeletingTheCurrentLogReloadsTheView) {
    CLogView view(&connection, "imap.log");
    transport.Expect("1171015", LogReply("imap.log;imap.log.1", "old text"));
    view.Refresh();
    transport.Expect("1171111", CScriptedTransport::Reply("failure")); // the result is not looked at
    transport.Expect("1171015", LogReply("imap.log.1", ""));
    KitControl<QPushButton>(&view, 1237)->click();
    EXPECT_EQ("imap.log", KitRequestField(transport.LastRequest("1171111"), "filename"));
    EXPECT_EQ(2, transport.Count("1171015"));
    EXPECT_TRUE(view.Text()->toPlainText().isEmpty());
    EXPECT_EQ(QStringList({"imap.log", "imap.log.1"}), ComboEntries(view.Files()));
}

TEST_F(MonitorViewTest, FailedListingsSayWhyAndLeaveTheViewAsItWas) {
    CLogView view(&connection, "ftp.log");
    transport.Expect("1171015", LogReply("ftp.log", "kept"));
    view.Refresh();
    const struct {
        std::string reply;
        QString message;
    } cases[] = {
        {CScriptedTransport::Reply("You have no right to do this operation!"),
         "You have no right to do this operation!"},
        {"<protocol></protocol>", KitString(KitText::SessionEnded)},
        {"", KitString(KitText::NoResponse)},
    };
    for (const auto& c : cases) {
        messages.Clear();
        transport.Expect("1171015", c.reply);
        view.Refresh();
        EXPECT_EQ(QStringList({c.message}), messages.Texts()) << c.reply;
        EXPECT_EQ("kept", view.Text()->toPlainText());
        EXPECT_EQ(1, view.Files()->count());
    }
}

TEST_F(MonitorViewTest, OpenWritesTheShownTextIntoThePrivateFolder) {
    CLogView view(&connection, "queue.log");
    KitControl<QPushButton>(&view, 1241)->click(); // nothing shown: nothing opened
    EXPECT_TRUE(opener.opened.empty());

    transport.Expect("1171015", LogReply("queue.log", "caf\xC3\xA9 &lt;x&gt;\r\nsecond"));
    view.Refresh();
    KitControl<QPushButton>(&view, 1241)->click();
    ASSERT_EQ(1u, opener.opened.size());
    const std::string path = opener.opened[0];
    EXPECT_EQ("queue_log.txt", std::filesystem::path(path).filename());
    EXPECT_EQ(PrivateTempFolder(), std::filesystem::path(path).parent_path());
    EXPECT_EQ("caf\xC3\xA9 <x>\nsecond", ReadBytes(path));
    EXPECT_EQ(0600u, ModeOf(path));
    EXPECT_EQ(0700u, ModeOf(PrivateTempFolder()));

    // A second open replaces the file; the folder goes with the tool.
    transport.Expect("1171015", LogReply("queue.log", "new"));
    view.Refresh();
    KitControl<QPushButton>(&view, 1241)->click();
    EXPECT_EQ("new", ReadBytes(path));
    RemovePrivateTempFolder();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DesktopFiles, OnlyBareNamesBecomeFilesAndNoLinkIsFollowed) {
    for (const char* bad : {"", "../x", "a/b", ".hidden", "..", "a\nb"})
        EXPECT_TRUE(WritePrivateTempFile(bad, "x").isEmpty()) << bad;
    // A link planted under the name is replaced, not written through.
    const std::filesystem::path folder = PrivateTempFolder();
    const std::filesystem::path target = folder / "target";
    std::ofstream(target) << "untouched";
    std::filesystem::create_symlink(target, folder / "link.eml");
    const QString path = WritePrivateTempFile("link.eml", "message");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_FALSE(std::filesystem::is_symlink(path.toStdString()));
    EXPECT_EQ("message", ReadBytes(path.toStdString()));
    EXPECT_EQ("untouched", ReadBytes(target));
    RemovePrivateTempFolder();
}

// ---- Queue views ----

std::string MailItem(const std::string& id, uint64_t create, uint64_t retry, uint64_t size, uint64_t flag) {
    return "<item><mailid>" + id + "</mailid><createtime>" + std::to_string(create) +
           "</createtime><retrytime>" + std::to_string(retry) + "</retrytime><mailsize>" +
           std::to_string(size) +
           "</mailsize><mailfrom>a@b.test</mailfrom><rcptto>x@far.test; y@far.test</rcptto><flag>" +
           std::to_string(flag) + "</flag></item>";
}

std::string MailQueue(const std::string& items, bool overfull = false) {
    return std::string("<protocol><overfull>") + (overfull ? "1" : "0") + "</overfull><mailqueue>" + items +
           "</mailqueue></protocol>";
}

std::string VexoItem(const std::string& id, uint64_t flag) {
    return "<item><vexoid>" + id +
           "</vexoid><createtime>1700000000</createtime><retrytime>0</retrytime>"
           "<sender>ann@example.test</sender><sendto>+4912345</sendto><flag>" +
           std::to_string(flag) + "</flag></item>";
}

TEST_F(MonitorViewTest, TheMailQueueIsListedInIdOrderWithTimesSizesAndStates) {
    CMailQueueView view(&connection);
    const uint64_t when = 1700000000;
    transport.Expect("12015",
                     MailQueue(MailItem("3.c", when, 0, 1023, 0) + MailItem("1.a", when, when, 1024, 4) +
                               MailItem("2.b", 0, when, 1048576, 2) + MailItem("5.e", when, when, 5, 3) +
                               MailItem("4.d", when, when, 5, 7) + MailItem("6.f", when, when, 5, 1)));
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const QString at = FormatQueueTime(when);
    EXPECT_FALSE(at.isEmpty());
    const QString wait = KitString(62808), retry = KitString(62809);
    const QList<QStringList> expected = {
        {"1.a", at, at, "1.00 KB", "a@b.test", "x@far.test; y@far.test", wait},
        {"2.b", "", at, "1.00 MB", "a@b.test", "x@far.test; y@far.test", KitString(62810)},
        {"3.c", at, "", "1023 B", "a@b.test", "x@far.test; y@far.test", wait},
        {"4.d", at, at, "5 B", "a@b.test", "x@far.test; y@far.test", retry},
        {"5.e", at, at, "5 B", "a@b.test", "x@far.test; y@far.test", KitString(62811)},
        {"6.f", at, at, "5 B", "a@b.test", "x@far.test; y@far.test", retry},
    };
    EXPECT_EQ(expected, view.List()->Rows());
    EXPECT_TRUE(view.Button(1086)->isEnabled());
    EXPECT_FALSE(view.Button(1085)->isEnabled());
    EXPECT_FALSE(view.Button(1087)->isEnabled());
    EXPECT_EQ(7, view.List()->columnCount());
    EXPECT_TRUE(KitRequestFields(transport.LastRequest("12015")).empty());
    Show(&view);
    KitClickRow(view.List(), 1);
    EXPECT_TRUE(view.Button(1085)->isEnabled());
    EXPECT_TRUE(view.Button(1087)->isEnabled());
    KitScreenshot(&view, "monitor_mailqueue");
}

TEST(QueueTimes, TheFormatFollowsTheLocalesDateOrderAndZeroIsEmpty) {
    const struct {
        QLocale locale;
        QString format;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "MM/dd/yyyy HH:mm:ss"},
        {QLocale(QLocale::German, QLocale::Germany), "dd/MM/yyyy HH:mm:ss"},
        {QLocale(QLocale::Chinese, QLocale::China), "yyyy/MM/dd HH:mm:ss"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.format, QueueTimeFormat(c.locale)) << c.locale.name().toStdString();
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(1700000000).toString(QueueTimeFormat(QLocale::system())),
              FormatQueueTime(1700000000));
    EXPECT_EQ("", FormatQueueTime(0));
}

TEST_F(MonitorViewTest, ACutShortListingShowsItsRowsDisablesEmptyAndSaysSo) {
    CMailQueueView view(&connection);
    transport.Expect("12015", MailQueue(MailItem("1.a", 1, 1, 1, 0), true));
    view.Refresh();
    EXPECT_EQ(1, view.List()->RowCount());
    EXPECT_FALSE(view.Button(1086)->isEnabled());
    ASSERT_EQ(1u, messages.boxes.size());
    EXPECT_EQ(KitString(62805), messages.boxes[0].text);
    EXPECT_EQ(QMessageBox::Information, messages.boxes[0].icon);

    // A failed listing leaves Empty as it was; a complete one enables it.
    messages.Clear();
    transport.Expect("12015", "");
    view.Refresh();
    EXPECT_EQ(QStringList({KitString(KitText::NoResponse)}), messages.Texts());
    EXPECT_EQ(0, view.List()->RowCount());
    EXPECT_FALSE(view.Button(1086)->isEnabled());
    messages.Clear();
    transport.Expect("12015", CScriptedTransport::Reply("You have no right to do this operation!"));
    view.Refresh();
    EXPECT_EQ(QStringList({"You have no right to do this operation!"}), messages.Texts());
    transport.Expect("12015", MailQueue(""));
    view.Refresh();
    EXPECT_TRUE(view.Button(1086)->isEnabled());
}

TEST_F(MonitorViewTest, DeletingSelectedMessagesAsksAndKeepsTheOnesThatFailed) {
    CMailQueueView view(&connection);
    Show(&view);
    transport.Expect("12015", MailQueue(MailItem("1.a", 1, 1, 1, 0) + MailItem("2.b", 1, 1, 1, 0) +
                                        MailItem("3.c", 1, 1, 1, 0)));
    view.Refresh();
    KitClickRow(view.List(), 0);
    KitClickRow(view.List(), 1, true);
    KitClickRow(view.List(), 2, true);
    EXPECT_TRUE(view.Button(1085)->isEnabled());

    messages.answers = {QMessageBox::Cancel};
    view.Button(1085)->click();
    EXPECT_EQ(0, transport.Count("12011"));
    EXPECT_FALSE(view.Button(1085)->isEnabled());
    EXPECT_EQ(3, view.List()->RowCount());

    KitClickRow(view.List(), 0);
    KitClickRow(view.List(), 1, true);
    KitClickRow(view.List(), 2, true);
    transport.Expect("12011", CScriptedTransport::Reply("success"));
    transport.Expect("12011", CScriptedTransport::Reply("failure"));
    transport.Expect("12011", CScriptedTransport::Reply("success"));
    QTest::keyClick(view.List(), Qt::Key_Delete);
    EXPECT_EQ(QStringList({KitString(61402), KitString(61402)}), messages.Texts());
    std::vector<std::string> ids;
    for (const std::string& request : transport.Requests())
        if (KitRequestCommand(request) == "12011")
            ids.push_back(KitRequestField(request, "mailid"));
    EXPECT_EQ((std::vector<std::string>{"3.c", "2.b", "1.a"}), ids);
    ASSERT_EQ(1, view.List()->RowCount());
    EXPECT_EQ("2.b", view.List()->Row(0)->text(0));
    EXPECT_EQ(3u, view.Items().size()); // the listing's records stay until the next refresh
}

TEST_F(MonitorViewTest, EmptyingAQueueAsksFirst) {
    CMailQueueView mail(&connection);
    transport.Expect("12015", MailQueue(MailItem("1.a", 1, 1, 1, 0)));
    mail.Refresh();
    messages.answers = {QMessageBox::Cancel};
    mail.Button(1086)->click();
    EXPECT_EQ(0, transport.Count("12016"));
    EXPECT_EQ(1, mail.List()->RowCount());
    EXPECT_EQ(KitString(90504), messages.Last());

    transport.Expect("12016", CScriptedTransport::Reply("failure"));
    mail.Button(1086)->click();
    EXPECT_EQ(KitString(61503), messages.Last());
    EXPECT_EQ(1, mail.List()->RowCount());
    transport.Expect("12016", CScriptedTransport::Reply("success"));
    mail.Button(1086)->click();
    EXPECT_EQ(0, mail.List()->RowCount());

    CVexoQueueView vexo(&connection);
    transport.Expect("13115", "<protocol><overfull>0</overfull><vexoqueue>" + VexoItem("1.1.1", 0) +
                                  "</vexoqueue></protocol>");
    vexo.Refresh();
    messages.Clear();
    transport.Expect("13116", "");
    vexo.Button(1518)->click();
    EXPECT_EQ(QStringList({KitString(90505), KitString(62907)}), messages.Texts());
    EXPECT_EQ(1, transport.Count("13116"));
    EXPECT_EQ(1, vexo.List()->RowCount());
}

TEST_F(MonitorViewTest, ReadingAMessageOpensItsBytesAsAnEmlFile) {
    CMailQueueView view(&connection);
    Show(&view);
    transport.Expect("12015",
                     MailQueue(MailItem("1700000000.12.34,S=99", 1, 1, 1, 0) +
                               MailItem("1700000001.1.1", 1, 1, 1, 0) + MailItem("../evil", 1, 1, 1, 0)));
    view.Refresh();
    // Two rows selected: nothing read.
    KitClickRow(view.List(), 1);
    KitClickRow(view.List(), 2, true);
    view.OnRead();
    EXPECT_EQ(0, transport.Count("12013"));

    const std::string message = "From: a@b.test\r\nSubject: hi &amp; <you>\r\n\r\nbody\r\n";
    transport.Expect("12013", "<protocol><content>From: a@b.test\r\nSubject: hi &amp;amp; &lt;you&gt;\r\n\r\n"
                              "body\r\n</content></protocol>");
    const int row = view.List()->FindRow("1700000000.12.34,S=99");
    KitClickRow(view.List(), row);
    EXPECT_TRUE(view.Button(1087)->isEnabled());
    const QRect rect = view.List()->visualItemRect(view.List()->Row(row));
    QTest::mouseDClick(view.List()->viewport(), ::Qt::LeftButton, {}, rect.center());
    EXPECT_EQ("1700000000.12.34,S=99", KitRequestField(transport.LastRequest("12013"), "mailid"));
    ASSERT_EQ(1u, opener.opened.size());
    EXPECT_EQ("1700000000.12.34,S=99.eml", std::filesystem::path(opener.opened[0]).filename());
    EXPECT_EQ(message, ReadBytes(opener.opened[0]));
    EXPECT_EQ(0600u, ModeOf(opener.opened[0]));

    // An id that is not a bare name is never asked for nor written.
    KitClickRow(view.List(), view.List()->FindRow("../evil"));
    QTest::keyClick(view.List(), ::Qt::Key_Return);
    EXPECT_EQ(1, transport.Count("12013"));
    EXPECT_EQ(KitString(61620), messages.Last());
    // A failed read opens nothing.
    transport.Expect("12013", "");
    KitClickRow(view.List(), view.List()->FindRow("1700000001.1.1"));
    view.OnRead();
    EXPECT_EQ(1u, opener.opened.size());
    RemovePrivateTempFolder();
}

TEST_F(MonitorViewTest, WithoutADesktopOpenerReadAndOpenNameTheFile) {
    // The desktop's own opener, on a machine that has none.
    SetDesktopOpener(nullptr);
    admintests::NoDesktopOpener none;
    auto expectMessageNaming = [&](const std::string& name) {
        const std::string path = (PrivateTempFolder() / name).string();
        ASSERT_EQ(1u, messages.boxes.size()) << name;
        EXPECT_TRUE(messages.Last().contains(QString::fromStdString(path))) << messages.Last().toStdString();
        EXPECT_TRUE(messages.Last().contains("xdg-open")) << messages.Last().toStdString();
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        messages.Clear();
    };

    CLogView log(&connection, "queue.log");
    transport.Expect("1171015", LogReply("queue.log", "line"));
    log.Refresh();
    messages.Clear();
    KitControl<QPushButton>(&log, 1241)->click();
    expectMessageNaming("queue_log.txt");

    CMailQueueView queue(&connection);
    Show(&queue);
    transport.Expect("12015", MailQueue(MailItem("1700000000.12.34,S=99", 1, 1, 1, 0)));
    queue.Refresh();
    transport.Expect("12013", "<protocol><content>Subject: hi\r\n\r\nbody\r\n</content></protocol>");
    KitClickRow(queue.List(), queue.List()->FindRow("1700000000.12.34,S=99"));
    messages.Clear();
    queue.OnRead();
    expectMessageNaming("1700000000.12.34,S=99.eml");
    RemovePrivateTempFolder();
}

TEST_F(MonitorViewTest, TheSmsQueueListsDeletesAndHasNoRead) {
    auto created = CreateFeatureView(32, connection);
    auto* view = dynamic_cast<CVexoQueueView*>(created->Widget());
    ASSERT_NE(nullptr, view);
    Show(view);
    transport.Expect("13115", "<protocol><overfull>0</overfull><vexoqueue>" + VexoItem("2.2.2", 3) +
                                  VexoItem("1.1.1", 2) + VexoItem("3.3.3", 0) + "</vexoqueue></protocol>");
    view->Refresh();
    const QString at = FormatQueueTime(1700000000);
    EXPECT_EQ((QList<QStringList>{{"1.1.1", at, "", "ann@example.test", "+4912345", KitString(62810)},
                                  {"2.2.2", at, "", "ann@example.test", "+4912345", KitString(62809)},
                                  {"3.3.3", at, "", "ann@example.test", "+4912345", KitString(62808)}}),
              view->List()->Rows());
    EXPECT_EQ(nullptr, KitControl<QPushButton>(view, 1087));
    KitScreenshot(view, "monitor_vexoqueue");

    KitClickRow(view->List(), 1);
    transport.Expect("13111", CScriptedTransport::Reply("success"));
    view->Button(1517)->click();
    EXPECT_EQ("2.2.2", KitRequestField(transport.LastRequest("13111"), "vexoid"));
    EXPECT_EQ(2, view->List()->RowCount());
    // A double click reads nothing here.
    const QRect rect = view->List()->visualItemRect(view->List()->Row(0));
    QTest::mouseDClick(view->List()->viewport(), ::Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(0, transport.Count("12013"));
}

// ---- Index pages ----

TEST_F(MonitorViewTest, IndexPagesLeadToTheirFeatures) {
    auto status = CreateFeatureView(30, connection);
    auto* statusList = KitControl<QListWidget>(status->Widget(), 1088);
    ASSERT_NE(nullptr, statusList);
    Show(status->Widget());
    QStringList texts;
    for (int i = 0; i < statusList->count(); ++i)
        texts << statusList->item(i)->text();
    EXPECT_EQ(QStringList({"Mail Queue", "VEXO Queue", "Current Statistic"}), texts);
    KitScreenshot(status->Widget(), "monitor_statusindex");

    auto logs = CreateFeatureView(34, connection);
    auto* logList = KitControl<QListWidget>(logs->Widget(), 1091);
    ASSERT_NE(nullptr, logList);
    logs->Refresh();
    ASSERT_EQ(14, logList->count());
    EXPECT_EQ("SYSTEM", logList->item(0)->text());
    EXPECT_EQ("ADMIN", logList->item(13)->text());
    Show(logs->Widget());
    KitScreenshot(logs->Widget(), "monitor_logindex");
    for (int row : {13, 12, 0})
        emit logList->itemDoubleClicked(logList->item(row));
    emit statusList->itemDoubleClicked(statusList->item(2));
    EXPECT_EQ((std::vector<int>{48, 47, 35, 33}), connection.selected);
    EXPECT_EQ(0, static_cast<int>(transport.Requests().size()));
}

// ---- The tree-list control and the statistics view ----

TEST(TreeListSort, NaturalOrderIsAStrictWeakOrder) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"item2", "item10", -1}, {"disk2", "Disk1", 1}, {"Disk1", "disk10", -1},
        {"abc", "ABC", 0},       {"abc", "abd", -1},    {"abc", "abc1", -1},
        {"x9", "x10", -1},       {"x10", "X1a", 1},     {"a01", "a1", 0},
        {"", "a", -1},           {"1", "a", -1},        {"2", "10", -1},
        {"v1.10", "v1.9", 1},    {"a1b2", "a1b10", -1}, {"99999999999999999999", "100000000000000000000", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.order, CompareNatural(c.a, c.b)) << c.a << " / " << c.b;
        EXPECT_EQ(-c.order, CompareNatural(c.b, c.a)) << c.b << " / " << c.a;
    }
    // Transitive over texts where a prefix-then-number rule alone would go round in a circle.
    const QStringList texts = {"x9", "x10", "X1a", "Disk1", "disk2", "disk10", "a", "A1", "", "10", "x09"};
    for (const QString& a : texts)
        for (const QString& b : texts)
            for (const QString& c : texts) {
                if (CompareNatural(a, b) <= 0 && CompareNatural(b, c) <= 0) {
                    EXPECT_LE(CompareNatural(a, c), 0)
                        << a.toStdString() << b.toStdString() << c.toStdString();
                }
            }
}

TEST(TreeListSort, ChildrenAndPriorityComeFirstInEitherDirection) {
    const TreeListSortKey group{true, 1000, "zzz"}, row{false, 1000, "aaa"}, urgent{false, 2000, "zzz"};
    for (bool ascending : {true, false}) {
        EXPECT_LT(CompareTreeListKeys(group, row, ascending), 0);
        EXPECT_GT(CompareTreeListKeys(row, group, ascending), 0);
        EXPECT_LT(CompareTreeListKeys(urgent, row, ascending), 0);
    }
    EXPECT_LT(CompareTreeListKeys({false, 1000, "a2"}, {false, 1000, "a10"}, true), 0);
    EXPECT_GT(CompareTreeListKeys({false, 1000, "a2"}, {false, 1000, "a10"}, false), 0);
}

QStringList Column(const QTreeWidgetItem* parent, int column) {
    QStringList texts;
    for (int i = 0; i < parent->childCount(); ++i)
        texts << parent->child(i)->text(column);
    return texts;
}

TEST(TreeListSort, CaptionClicksSortEveryLevelFirstColumnDescendingFirst) {
    CTreeListFrame frame;
    CTreeListCtrl* tree = frame.Tree();
    tree->InsertColumn(0, "Item", 0, 200);
    tree->InsertColumn(1, "Value", 1, 80);
    EXPECT_EQ(1, tree->GetColumnAlign(1));
    TreeListItem* leaf = tree->InsertItem("Disk1");
    TreeListItem* group = tree->InsertItem("disk10");
    TreeListItem* other = tree->InsertItem("disk2");
    for (const char* text : {"b10", "b9", "B1"}) {
        TreeListItem* row = tree->InsertItem(text, group);
        tree->SetItemText(row, 1, QString::number(std::strlen(text)));
    }
    EXPECT_TRUE(group->hasChildren);
    EXPECT_FALSE(leaf->hasChildren || other->hasChildren);
    tree->expandAll();

    tree->SortItems(0, true);
    EXPECT_EQ(QStringList({"disk10", "Disk1", "disk2"}), Column(tree->invisibleRootItem(), 0));
    QTest::mouseClick(tree->header()->viewport(), ::Qt::LeftButton, {},
                      QPoint(tree->header()->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(1, tree->GetItemImage(0)); // the first column starts ascending: its first click descends
    EXPECT_EQ(QStringList({"disk10", "disk2", "Disk1"}), Column(tree->invisibleRootItem(), 0));
    EXPECT_EQ(QStringList({"b10", "b9", "B1"}), Column(group, 0));
    EXPECT_TRUE(group->isExpanded());
    QTest::mouseClick(tree->header()->viewport(), ::Qt::LeftButton, {},
                      QPoint(tree->header()->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(0, tree->GetItemImage(0));
    EXPECT_EQ(QStringList({"disk10", "Disk1", "disk2"}), Column(tree->invisibleRootItem(), 0));
    EXPECT_EQ(QStringList({"B1", "b9", "b10"}), Column(group, 0));
    tree->OnHeaderClick(1); // another column: ascending first
    EXPECT_EQ(-1, tree->GetItemImage(0));
    EXPECT_EQ(0, tree->GetItemImage(1));
}

std::string StatisticsReply(const std::string& inner) {
    return "<protocol><content><item utime=\"1700000000\">" + inner + "</item></content></protocol>";
}

TEST_F(MonitorViewTest, StatisticsShowEveryGroupWithItsCounters) {
    auto created = CreateFeatureView(33, connection);
    auto* view = dynamic_cast<CTreeListView*>(created->Widget());
    ASSERT_NE(nullptr, view);
    transport.Expect(
        "12113",
        StatisticsReply("<smtp><connecttotal>12</connecttotal><messagetotal>3</messagetotal>"
                        "<messagebytes>6442450944</messagebytes><unknown>5</unknown></smtp>"
                        "<queue><filtermailtotal>4</filtermailtotal></queue>"
                        "<delivery><filtermailtotal>9</filtermailtotal><deliverybytes>123</deliverybytes>"
                        "</delivery><other><connecttotal>77</connecttotal></other>"));
    view->Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ("0", KitRequestField(transport.LastRequest("12113"), "parament"));
    CTreeListCtrl* tree = view->Tree();
    EXPECT_EQ(
        QStringList({"SMTP Statistics", "Secure SMTP Statistics", "POP3 Statistics", "Secure POP3 Statistics",
                     "IMAP Statistics", "Secure IMAP Statistics", "FTP Statistics", "Secrue FTP Statistics",
                     "ADMIN Statistics", "Mail Queue Statistics", "Mail Delivery Statistics"}),
        Column(tree->invisibleRootItem(), 0));
    QTreeWidgetItem* smtp = tree->topLevelItem(0);
    EXPECT_EQ(QStringList({"number of connection attempts", "number of connection failures",
                           "number of authentication failures", "number of messages delivered",
                           "number of bytes delivered", "number of filtered mail messages",
                           "number of currently connected"}),
              Column(smtp, 0));
    EXPECT_EQ(QStringList({"12", "0", "0", "3", "6442450944", "0", "0"}), Column(smtp, 1));
    EXPECT_EQ("4", tree->topLevelItem(9)->child(3)->text(1));  // the queue's filtered mail
    EXPECT_EQ("9", tree->topLevelItem(10)->child(9)->text(1)); // the delivery's, apart
    EXPECT_EQ("123", tree->topLevelItem(10)->child(1)->text(1));
    EXPECT_EQ(0, Column(tree->topLevelItem(1), 1).filter("77").size());
    for (int group = 0; group < tree->topLevelItemCount(); ++group)
        EXPECT_FALSE(tree->topLevelItem(group)->isExpanded());
    Show(view);
    smtp->setExpanded(true);
    tree->topLevelItem(10)->setExpanded(true);
    KitScreenshot(view, "monitor_statistics");

    // F5 in the tree loads again; other keys only move.
    tree->setFocus();
    QTest::keyClick(tree, ::Qt::Key_Down);
    EXPECT_EQ(1, transport.Count("12113"));
    transport.Expect("12113", StatisticsReply("<smtp><connecttotal>13</connecttotal></smtp>"));
    QTest::keyClick(tree, ::Qt::Key_F5);
    EXPECT_EQ(2, transport.Count("12113"));
    EXPECT_EQ("13", tree->topLevelItem(0)->child(0)->text(1));
    EXPECT_EQ("0", tree->topLevelItem(0)->child(4)->text(1));
}

TEST_F(MonitorViewTest, AFailedStatisticsLoadSaysWhyAndShowsZeros) {
    CTreeListView view(&connection);
    const struct {
        std::string reply;
        QString message;
    } cases[] = {
        {CScriptedTransport::Reply("You don't login or session timeout! Please login again."),
         "You don't login or session timeout! Please login again."},
        {"<protocol><result>success</result></protocol>", KitString(KitText::SessionEnded)},
        {"", KitString(KitText::NoResponse)},
    };
    for (const auto& c : cases) {
        messages.Clear();
        transport.Expect("12113", c.reply);
        KitControl<QPushButton>(&view, 1031)->click();
        EXPECT_EQ(QStringList({c.message}), messages.Texts()) << c.reply;
        ASSERT_EQ(11, view.Tree()->topLevelItemCount());
        EXPECT_EQ("0", view.Tree()->topLevelItem(0)->child(0)->text(1));
    }
}

} // namespace
