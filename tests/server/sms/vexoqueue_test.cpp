#include "server/sms/vexoqueue.h"

#include <ctime>

#include "server/sms/smssetupconfig.h"
#include "tests/server/sms/smsfixture.h"

namespace fs = std::filesystem;

namespace {

class VexoQueueTest : public SmsTest {
  protected:
    std::string Store(const std::string& sender, const std::string& to, const std::string& content) {
        return WriteVexoQueueFile(Queue(), sender, to, content);
    }
    std::string File(const std::string& id) const { return Read(fs::path("queue") / "vexo" / id); }
};

TEST_F(VexoQueueTest, StoredFileReadsBackAndIsTakenOnlyWhenSaved) {
    ASSERT_TRUE(StoreSmsInQueue("postmaster@example.test", "+4915112345678", "abc"));
    std::vector<VexoQueueStatus> list;
    ASSERT_FALSE(ListVexoQueue(list));
    ASSERT_EQ(1u, list.size());
    const std::string id = list[0].queueid;
    EXPECT_TRUE(IsVexoQueueId(id)) << id;
    const std::string original = File(id);
    EXPECT_NE(std::string::npos, original.find("<content>{UCS2}YQBiAGMA</content>")) << original;

    CVexoQueueFile file(Queue() / id);
    ASSERT_TRUE(file.Load());
    VexoQueueStatus status;
    const std::int64_t later = list[0].createtime + 100;
    ASSERT_TRUE(file.ReadStatus(status, later));
    EXPECT_EQ("postmaster@example.test", status.sender);
    EXPECT_EQ("+4915112345678", status.sendto);
    EXPECT_EQ("{UCS2}YQBiAGMA", status.content);
    EXPECT_EQ(0, status.flag);
    EXPECT_EQ(0, status.times);
    EXPECT_EQ(status.createtime, status.retrytime);
    EXPECT_NEAR(static_cast<double>(std::time(nullptr)), static_cast<double>(status.createtime), 5);
    EXPECT_EQ(original, File(id)) << "reading alone changes nothing on disk";

    ASSERT_TRUE(file.Save());
    CVexoQueueFile taken(Queue() / id);
    ASSERT_TRUE(taken.Load());
    VexoQueueStatus again;
    ASSERT_TRUE(taken.ReadStatus(again, later + 1));
    EXPECT_EQ(2, again.flag);
    EXPECT_EQ(later, again.retrytime);

    ASSERT_TRUE(taken.MarkRetry(again));
    EXPECT_EQ(1, again.times);
    CVexoQueueFile failed(Queue() / id);
    ASSERT_TRUE(failed.Load());
    VexoQueueStatus third;
    ASSERT_TRUE(failed.ReadStatus(third, later + 2));
    EXPECT_EQ(1, third.flag);
    EXPECT_EQ(1, third.times);
}

TEST_F(VexoQueueTest, ValuesCannotChangeTheMarkup) {
    const std::string hostile = "x</sendto><sendto>999</sendto><content>&amp;<";
    const std::string id = Store(hostile, hostile, hostile + "</content></info></database>");
    ASSERT_FALSE(id.empty());
    CVexoQueueFile file(Queue() / id);
    ASSERT_TRUE(file.Load());
    VexoQueueStatus status;
    ASSERT_TRUE(file.ReadStatus(status, 0));
    EXPECT_EQ(hostile, status.sender);
    EXPECT_EQ(hostile, status.sendto);
    EXPECT_EQ(hostile + "</content></info></database>", status.content);
}

TEST_F(VexoQueueTest, OverlongValuesAreRefusedNotCut) {
    EXPECT_TRUE(Store("a", "1", std::string(VexoContentWidth, 'x')).size() > 0);
    EXPECT_EQ("", Store("a", "1", std::string(VexoContentWidth + 1, 'x')));
    EXPECT_EQ("", Store("a", std::string(VexoSendToWidth + 1, '1'), "text"));
    EXPECT_EQ("", Store(std::string(VexoSenderWidth + 1, 'a'), "1", "text"));
    EXPECT_EQ(1u, QueueSize());
}

TEST_F(VexoQueueTest, ReaderIgnoresCaseOrderAndUnknownElementsAndCutsLongValues) {
    Write("queue/vexo/1.2.3",
          "<DATABASE><Info><Content>" + std::string(600, 'c') +
              "</Content><x>y</x><SendTo>123</SendTo></Info>"
              "<STATUS><Times>2</Times><Flag>1</Flag><QueueId>q</QueueId>"
              "<CreateTime>5000000000</CreateTime><RetryTime>bad</RetryTime></STATUS></DATABASE>");
    CVexoQueueFile file(Queue() / "1.2.3");
    ASSERT_TRUE(file.Load());
    VexoQueueStatus status;
    ASSERT_TRUE(file.ReadStatus(status, 7));
    EXPECT_EQ(std::string(VexoContentWidth, 'c'), status.content);
    EXPECT_EQ("123", status.sendto);
    EXPECT_EQ("q", status.queueid);
    EXPECT_EQ(5000000000LL, status.createtime) << "times are 64-bit";
    EXPECT_EQ(0, status.retrytime);
    EXPECT_EQ(1, status.flag);
    EXPECT_EQ(2, status.times);

    Write("queue/vexo/9.9.9", "<other/>");
    CVexoQueueFile noDatabase(Queue() / "9.9.9");
    ASSERT_TRUE(noDatabase.Load());
    EXPECT_FALSE(noDatabase.ReadStatus(status, 0));
    Write("queue/vexo/8.8.8", "not xml <");
    EXPECT_FALSE(CVexoQueueFile(Queue() / "8.8.8").Load());
    EXPECT_FALSE(CVexoQueueFile(Queue() / "missing").Load());
}

TEST_F(VexoQueueTest, ListingSkipsBadFilesAndStopsAtItsLimit) {
    Write("queue/vexo/1.1.1", "garbage <");
    Write("queue/vexo/.1.1.2.tmp", FormatVexoQueueFile(1, "a", "1", "x"));
    Write("queue/vexo/1.1.3", "<nodatabase/>");
    fs::create_directories(Queue() / "sub");
    std::vector<VexoQueueStatus> list;
    EXPECT_FALSE(ListVexoQueue(list));
    EXPECT_TRUE(list.empty());

    for (size_t count : {301u, 302u, 400u}) {
        DeleteVexoQueueMessage("");
        for (size_t i = 0; i < count; ++i)
            Write("queue/vexo/100." + std::to_string(i) + ".1", FormatVexoQueueFile(100, "s", "1", "x"));
        EXPECT_EQ(count >= VexoListLimit, ListVexoQueue(list)) << count;
        EXPECT_EQ(std::min(count, VexoListLimit), list.size()) << count;
    }
    EXPECT_EQ(100, list[0].createtime);
    EXPECT_EQ("s", list[0].sender);
    EXPECT_EQ("1", list[0].sendto);
}

TEST_F(VexoQueueTest, DeletionChecksTheIdBeforeAnyPathUse) {
    Write("queue/vexo/1.2.3", FormatVexoQueueFile(1, "a", "1", "x"));
    Write("queue/keep", "outside");
    Write("queue/vexo/sub/4.5.6", "x");
    struct Case {
        const char* id;
        bool accepted;
    } cases[] = {{"1.2.3", true}, {"7.8.9", true},      {"../keep", false}, {"..", false},
                 {"1.2", false},  {"1.2.3.4", false},   {"a.b.c", false},   {"1.2.3/", false},
                 {"1..3", false}, {"sub/4.5.6", false}, {"-1.2.3", false},  {" 1.2.3", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, IsVexoQueueId(c.id)) << c.id;
        EXPECT_EQ(c.accepted, DeleteVexoQueueMessage(c.id)) << c.id;
    }
    EXPECT_FALSE(fs::exists(Queue() / "1.2.3"));
    EXPECT_EQ("outside", Read("queue/keep"));
    EXPECT_TRUE(fs::exists(Queue() / "sub" / "4.5.6"));
    EXPECT_FALSE(IsVexoQueueId(std::string(VexoIdWidth, '1') + ".1.1"));

    EXPECT_TRUE(DeleteVexoQueueMessage(""));
    EXPECT_TRUE(fs::is_directory(Queue() / "sub"));
    EXPECT_TRUE(fs::is_empty(Queue() / "sub"));
    EXPECT_TRUE(fs::is_empty(Queue()) || fs::directory_iterator(Queue())->path().filename() == "sub");
    EXPECT_EQ("outside", Read("queue/keep"));
}

TEST_F(VexoQueueTest, DeleteAllNeverFollowsALinkOutOfTheQueue) {
    Write("elsewhere/precious", "keep");
    fs::create_directory_symlink(m_folder.Path() / "elsewhere", Queue() / "link");
    EXPECT_TRUE(DeleteVexoQueueMessage(""));
    EXPECT_EQ("keep", Read("elsewhere/precious"));
}

TEST_F(VexoQueueTest, SetupStoreReadsItsElementAndNoticesChanges) {
    {
        CSmsSetupConfig missing;
        std::string out;
        EXPECT_FALSE(missing.Load(false));
        EXPECT_FALSE(missing.GetCgiSetup(out));
    }
    Write("smssetup.cfg", "<database>\r\n<smscgisetup>\r\n<item><isp>one</isp></item>\r\n</smscgisetup>\r\n"
                          "</database>\r\n");
    std::string out;
    {
        CSmsSetupConfig store;
        ASSERT_TRUE(store.GetCgiSetup(out));
        EXPECT_NE(std::string::npos, out.find("<item><isp>one</isp></item>")) << out;
    }
    // A later change on disk is seen by the next store object.
    auto stamp = fs::last_write_time(m_folder.Path() / "smssetup.cfg");
    Write("smssetup.cfg", "<database><smscgisetup><item><isp>two</isp></item></smscgisetup></database>");
    fs::last_write_time(m_folder.Path() / "smssetup.cfg", stamp + std::chrono::seconds(2));
    CSmsSetupConfig store;
    ASSERT_TRUE(store.GetCgiSetup(out));
    EXPECT_NE(std::string::npos, out.find("two")) << out;
    Write("smssetup.cfg", "<database/>");
    fs::last_write_time(m_folder.Path() / "smssetup.cfg", stamp + std::chrono::seconds(4));
    EXPECT_FALSE(CSmsSetupConfig().GetCgiSetup(out));
}

} // namespace
