#include "server/scheduler/schedulerconfig.h"

#include "tests/server/scheduler/schedulerfixture.h"

namespace {

std::string Item(const std::string& inner) {
    return "<item>\r\n" + inner + "</item>\r\n";
}
std::string SchedulerFile(const std::string& items) {
    return "<database>\r\n<scheduler>\r\n" + items + "</scheduler>\r\n</database>\r\n";
}

class SchedulerConfigTest : public SchedulerTest {};

TEST_F(SchedulerConfigTest, ReadsItemsWithDefaultsWidthsAndAnyKeyCase) {
    Write("scheduler.cfg",
          SchedulerFile(
              Item("<NAME>flush</NAME>\r\n<ACTION>4</ACTION>\r\n<actiontime>3600</actiontime>\r\n"
                   "<lastruntime>4294967295</lastruntime>\r\n<type>1</type>\r\n<workday>0111110</workday>\r\n"
                   "<starttime>08:00</starttime>\r\n<endtime>17:00</endtime>\r\n<folder>100000</folder>\r\n"
                   "<deaddays>30</deaddays>\r\n<action>5</action>\r\n") +
              Item("<name>" + std::string(40, 'n') + "</name>\r\n")));
    std::vector<ScheduleItem> items;
    ASSERT_TRUE(CSchedulerConfig().GetItems(items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "flush");
    EXPECT_EQ(items[0].action, 5) << "a key given twice keeps the later value";
    EXPECT_EQ(items[0].actiontime, 3600);
    EXPECT_EQ(items[0].lastruntime, 4294967295LL);
    EXPECT_EQ(items[0].workday, "0111110");
    EXPECT_EQ(items[0].folder, "100000");
    EXPECT_EQ(items[0].deaddays, 30);
    EXPECT_EQ(items[1].name, std::string(32, 'n'));
    EXPECT_EQ(items[1].enable, 1);
    EXPECT_EQ(items[1].folder, "11111111");
    EXPECT_EQ(items[1].type, 0);

    ScheduleItem unknown;
    for (int action : {6, -1, 100}) {
        unknown.action = action;
        EXPECT_EQ(unknown.Action(), ActionSendMail) << action;
    }
}

TEST_F(SchedulerConfigTest, MissingOrEmptyFileReadsAsNoItems) {
    std::vector<ScheduleItem> items(1);
    EXPECT_FALSE(CSchedulerConfig().GetItems(items));
    EXPECT_TRUE(items.empty());
    Write("scheduler.cfg", "<database>\r\n</database>\r\n");
    CSchedulerConfig store;
    store.Load(true);
    EXPECT_TRUE(store.GetItems(items));
    EXPECT_TRUE(items.empty());
}

TEST_F(SchedulerConfigTest, LastRunTimesChangeOnlyThatFieldAndKeepEditsMadeMeanwhile) {
    Write("scheduler.cfg", SchedulerFile(Item("<name>a</name>\r\n<lastruntime>5</lastruntime>\r\n") +
                                         Item("<name>b</name>\r\n<type>1</type>\r\n")));
    std::vector<ScheduleItem> items;
    CSchedulerConfig().GetItems(items);
    ASSERT_EQ(items.size(), 2u);
    items[0].lastruntime = 1000;
    items[1].lastruntime = 2000;
    // An administrator changes the file after the scheduler read it.
    Write("scheduler.cfg", SchedulerFile(Item("<name>a</name>\r\n<lastruntime>5</lastruntime>\r\n") +
                                         Item("<name>b</name>\r\n<type>1</type>\r\n<enable>0</enable>\r\n") +
                                         Item("<name>new</name>\r\n")));
    ASSERT_TRUE(CSchedulerConfig().SetLastRunTimes(items));
    std::string text = Read("scheduler.cfg");
    EXPECT_NE(text.find("<name>a</name>\r\n<lastruntime>1000</lastruntime>"), std::string::npos) << text;
    EXPECT_NE(text.find("<enable>0</enable>"), std::string::npos) << text;
    EXPECT_NE(text.find("<name>new</name>\r\n</item>"), std::string::npos)
        << "no stamp for an item not listed";
    CSchedulerConfig store;
    store.Load(true);
    store.GetItems(items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].lastruntime, 2000) << "a missing lastruntime element is added";
    EXPECT_EQ(items[1].enable, 0);
}

TEST_F(SchedulerConfigTest, DuplicateAndOverLongNamesAreStampedItemByItem) {
    const std::string longName(40, 'x');
    Write("scheduler.cfg", SchedulerFile(Item("<name>same</name>\r\n") + Item("<name>same</name>\r\n") +
                                         Item("<name>" + longName + "</name>\r\n")));
    std::vector<ScheduleItem> items;
    CSchedulerConfig().GetItems(items);
    ASSERT_EQ(items.size(), 3u);
    items[0].lastruntime = 0;
    items[1].lastruntime = 222;
    items[2].lastruntime = 333;
    ASSERT_TRUE(CSchedulerConfig().SetLastRunTimes(items));
    CSchedulerConfig store;
    store.Load(true);
    store.GetItems(items);
    EXPECT_EQ(items[0].lastruntime, 0);
    EXPECT_EQ(items[1].lastruntime, 222);
    EXPECT_EQ(items[2].lastruntime, 333);
}

} // namespace
