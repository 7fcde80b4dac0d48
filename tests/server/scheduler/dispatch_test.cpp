#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/foundation/settingssnapshot.h"
#include "server/scheduler/dialupguard.h"
#include "server/scheduler/scheduledtasks.h"
#include "tests/server/scheduler/schedulerfixture.h"

namespace {

// Records the items its tasks were started with.
class TaskRecorder {
  public:
    ScheduledTask Task() {
        return [this](const ScheduleItem& item, const CStopToken&) {
            std::lock_guard lock(m_lock);
            m_names.push_back(item.name);
            m_changed.notify_all();
        };
    }
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_names.size() >= count; });
        return m_names;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_names;
};

// A dial-up link that records what was asked of it; a dial may be held
// until the test releases it.
class FakeDialUp : public IDialUpLayer {
  public:
    bool Dial(const DialUpSettings&, RasConnection& connection) override {
        std::unique_lock lock(m_lock);
        ++dials;
        m_dialling = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        connection = 7;
        m_up = true;
        return dialWorks;
    }
    bool IsConnected(RasConnection connection) override {
        std::lock_guard lock(m_lock);
        return connection == 7 && m_up;
    }
    void HangUp(RasConnection& connection) override {
        std::lock_guard lock(m_lock);
        ++hangUps;
        m_up = false;
        connection = 0;
    }
    void Hold(bool hold) {
        std::lock_guard lock(m_lock);
        m_hold = hold;
        m_changed.notify_all();
    }
    void WaitForDial() {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_dialling; });
    }

    std::atomic<int> dials{0}, hangUps{0};
    bool dialWorks = true;

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false, m_dialling = false, m_up = false;
};

class DispatchTest : public SchedulerTest {
  protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        for (int action = 0; action <= 5; ++action)
            SetScheduledTask(action, recorder.Task());
        dialUp = std::make_shared<FakeDialUp>();
        SetDialUpLayer(dialUp);
        ChangeSchedulerState([](SchedulerState& s) { s = SchedulerState{}; });
    }
    void TearDown() override {
        SetScheduledTask(ActionSendMail, SendMailTask);
        SetScheduledTask(ActionSystemPop3, {});
        SetScheduledTask(ActionSystemEtrn, SystemEtrnTask);
        SetScheduledTask(ActionUserPop3, {});
        SetScheduledTask(ActionDeleteMail, DeleteMailTask);
        SetScheduledTask(ActionUnusedMailbox, UnusedMailboxTask);
        SetDialUpLayer(nullptr);
        TerminateThreads(SchedulerTaskThreads);
        SchedulerTest::TearDown();
    }
    void WriteItems(const std::string& items) {
        Write("scheduler.cfg", "<database>\r\n<scheduler>\r\n" + items + "</scheduler>\r\n</database>\r\n");
    }
    static std::string Item(const std::string& name, const std::string& inner) {
        return "<item>\r\n<name>" + name + "</name>\r\n" + inner + "</item>\r\n";
    }
    void SetDialUpSettings(int onlinemode, int useras) {
        UpdateSystemSettings([&](SystemSettingsSnapshot& s) {
            s.dialUp.onlinemode = onlinemode;
            s.dialUp.useras = useras;
        });
    }
    static ScheduleItem DialItem(int useras, int closeras) {
        ScheduleItem item;
        item.name = "dial";
        item.useras = useras;
        item.closeras = closeras;
        return item;
    }

    TaskRecorder recorder;
    std::shared_ptr<FakeDialUp> dialUp;
};

TEST_F(DispatchTest, DueItemsStartTheirActionAndAreStampedInTheFile) {
    WriteItems(Item("send", "<type>1</type>\r\n<actiontime>600</actiontime>\r\n<action>0</action>\r\n") +
               Item("later", "<actiontime>" + std::to_string(now + 60) + "</actiontime>\r\n") +
               Item("off", "<type>1</type>\r\n<enable>0</enable>\r\n") +
               Item("odd", "<type>1</type>\r\n<action>9</action>\r\n<actiontime>60</actiontime>\r\n") +
               Item("purge", "<type>1</type>\r\n<action>4</action>\r\n"));
    ReloadSchedulerSettings();
    DispatchDueTasks();
    std::vector<std::string> started = recorder.WaitFor(2);
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"odd", "send"}));
    EXPECT_NE(SystemLogText().find("Parameter is error that delete user's mail(s). scheduler: purge"),
              std::string::npos);

    CSchedulerConfig store;
    store.Load(true);
    std::vector<ScheduleItem> items;
    store.GetItems(items);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].lastruntime, now);
    EXPECT_EQ(items[1].lastruntime, 0);
    EXPECT_EQ(items[2].lastruntime, 0) << "a disabled item is never touched";
    EXPECT_EQ(items[3].lastruntime, now);
    EXPECT_EQ(items[4].lastruntime, now) << "the refused purge waits for its next time";

    // The next tick within the interval starts nothing; the once item comes at its time.
    now += 60;
    ReloadSchedulerSettings();
    DispatchDueTasks();
    started = recorder.WaitFor(4);
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"later", "odd", "odd", "send"}));
}

TEST_F(DispatchTest, OverlappingTicksStartAnItemOnce) {
    WriteItems(Item("once", "<actiontime>" + std::to_string(now) + "</actiontime>\r\n"));
    std::vector<std::thread> ticks;
    for (int i = 0; i < 4; ++i)
        ticks.emplace_back([] {
            auto self = StartThread([](const CStopToken& stop) { RunSchedulerTick(stop); });
            self->Join(std::chrono::seconds(30));
        });
    for (std::thread& t : ticks)
        t.join();
    recorder.WaitFor(1);
    TerminateThreads(SchedulerTaskThreads);
    EXPECT_EQ(recorder.WaitFor(1).size(), 1u);
}

TEST_F(DispatchTest, ActionWithoutEntryPointIsLoggedAndSkipped) {
    SetScheduledTask(ActionSystemPop3, {});
    WriteItems(Item("collect", "<type>1</type>\r\n<action>1</action>\r\n"));
    ReloadSchedulerSettings();
    DispatchDueTasks();
    EXPECT_NE(SystemLogText().find("The task of action 1 is not available in this build. scheduler: collect"),
              std::string::npos);
}

TEST_F(DispatchTest, StopEndsTheSchedulerThreadAtOnce) {
    auto thread = StartThread(SchedulerThread);
    ASSERT_TRUE(thread);
    auto started = std::chrono::steady_clock::now();
    thread->RequestStop();
    EXPECT_TRUE(thread->Join(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(DispatchTest, DialUpGuardDecisions) {
    struct Case {
        const char* what;
        DialUpUser user;
        int onlinemode, settingsUseras;
        ScheduleItem item;
        bool connected;
        int dials, hangUps;
    } cases[] = {
        {"always online: never dials", DialUpUser::SendMail, 1, 1, DialItem(1, 1), true, 0, 0},
        {"no dial-up configured: send mail works", DialUpUser::SendMail, 0, 0, DialItem(1, 1), true, 0, 0},
        {"no dial-up configured: ETRN does not", DialUpUser::SystemEtrn, 0, 0, DialItem(1, 1), false, 0, 0},
        {"item may not dial", DialUpUser::SendMail, 0, 1, DialItem(0, 1), false, 0, 0},
        {"dials and keeps the link", DialUpUser::SendMail, 0, 1, DialItem(1, 0), true, 1, 0},
        {"dials and hangs up", DialUpUser::SystemEtrn, 0, 1, DialItem(1, 1), true, 1, 1},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<FakeDialUp>();
        SetDialUpLayer(fake);
        ChangeSchedulerState([](SchedulerState& s) { s = SchedulerState{}; });
        SetDialUpSettings(c.onlinemode, c.settingsUseras);
        {
            CDialUpGuard guard(c.user, c.item);
            EXPECT_EQ(guard.Connected(), c.connected) << c.what;
            SchedulerState state = CopySchedulerState();
            EXPECT_EQ(c.user == DialUpUser::SendMail ? state.sendMailOnline : state.etrnOnline, c.connected)
                << c.what;
        }
        EXPECT_EQ(fake->dials, c.dials) << c.what;
        EXPECT_EQ(fake->hangUps, c.hangUps) << c.what;
        SchedulerState state = CopySchedulerState();
        EXPECT_FALSE(state.sendMailOnline || state.etrnOnline) << c.what;
    }
}

TEST_F(DispatchTest, LinkStaysUpWhileAnotherDialUpUserWorks) {
    SetDialUpSettings(0, 1);
    {
        CDialUpGuard sending(DialUpUser::SendMail, DialItem(1, 1));
        ASSERT_TRUE(sending.Connected());
        {
            CDialUpGuard etrn(DialUpUser::SystemEtrn, DialItem(1, 1));
            EXPECT_TRUE(etrn.Connected());
        }
        EXPECT_EQ(dialUp->dials, 1) << "the second user finds the link up";
        EXPECT_EQ(dialUp->hangUps, 0) << "not hung up under a running send";
    }
    EXPECT_EQ(dialUp->hangUps, 1);
    HangUpDialUpConnection();
    EXPECT_EQ(dialUp->hangUps, 1) << "nothing to hang up at stop";
}

TEST_F(DispatchTest, SendMailRunsOnceAtATimeAndNeedsTheLink) {
    SetDialUpSettings(0, 1);
    dialUp->Hold(true);
    ScheduleItem item = DialItem(1, 1);
    auto first = StartTask(SendMailTask, item);
    dialUp->WaitForDial();
    RunTask(SendMailTask, item);
    dialUp->Hold(false);
    ASSERT_TRUE(first->Join(std::chrono::seconds(30)));
    std::string log = SystemLogText();
    EXPECT_EQ(Count(log, "[SEND MAIL] The process that send the remote mail exits a handle instance."), 1u);
    EXPECT_EQ(Count(log, "[SEND MAIL] It is starting that sending remote mail. scheduler: dial"), 1u);
    EXPECT_EQ(Count(log, "[SEND MAIL] It is finish that sending remote mail. scheduler: dial"), 1u);

    RunTask(SendMailTask, DialItem(0, 0));
    EXPECT_NE(SystemLogText().find("[SEND MAIL] Send remote mail must be connect to internet."),
              std::string::npos);
    EXPECT_EQ(dialUp->dials, 1);
}

} // namespace
