#include "server/sms/vexoqueuethread.h"

#include "server/sms/vexoqueue.h"
#include "tests/server/sms/fakemodem.h"
#include "tests/server/sms/smsfixture.h"

namespace fs = std::filesystem;

namespace {

class VexoQueuePassTest : public SmsTest {
  protected:
    // A queue file as the writer makes it, created at createTime.
    fs::path Queued(std::int64_t createTime, const std::string& to = "1234567",
                    const std::string& text = "abc") {
        std::string name = std::to_string(createTime) + ".1." + std::to_string(++m_count);
        Write(fs::path("queue") / "vexo" / name, FormatVexoQueueFile(createTime, "alice", to, text));
        return Queue() / name;
    }
    VexoQueueStatus StatusOf(const fs::path& path) {
        CVexoQueueFile file(path);
        VexoQueueStatus status;
        EXPECT_TRUE(file.Load());
        EXPECT_TRUE(file.ReadStatus(status, 0));
        return status;
    }
    std::unique_ptr<CSmsModemDevice> Device(const FakeModem& modem) {
        SerialPortSettings settings;
        settings.path = modem.Path();
        settings.baudrate = 115200;
        auto device = std::make_unique<CSmsModemDevice>(settings);
        EXPECT_TRUE(device->Open()) << device->GetError();
        return device;
    }
    int m_count = 0;
    VexoQueueTimes m_times;
};

TEST_F(VexoQueuePassTest, SentMessageIsFinished) {
    FakeModem modem(FakeModem::AnswerOk);
    auto device = Device(modem);
    fs::path file = Queued(1000);
    EXPECT_EQ(0, SendVexoQueueFile(file, *device, 1030, m_times));
    auto commands = modem.Commands();
    ASSERT_EQ(2u, commands.size());
    EXPECT_EQ("AT+CMGS=15\r", commands[0]);
}

TEST_F(VexoQueuePassTest, FailuresAreRetriedAfterTheGapThenGivenUp) {
    FakeModem modem([](const std::string& command) -> std::vector<std::string> {
        if (command.rfind("AT+CMGS=", 0) == 0)
            return {"\r\n> "};
        return {"\r\nERROR\r\n"};
    });
    auto device = Device(modem);
    fs::path file = Queued(1000);
    EXPECT_EQ(1, SendVexoQueueFile(file, *device, 1030, m_times));
    VexoQueueStatus status = StatusOf(file);
    EXPECT_EQ(1, status.flag);
    EXPECT_EQ(1, status.times);
    EXPECT_EQ(1030, status.retrytime);
    // Within the gap nothing is sent and nothing changes.
    EXPECT_EQ(1, SendVexoQueueFile(file, *device, 1030 + 119, m_times));
    EXPECT_EQ(2u, modem.Commands().size());
    EXPECT_EQ(1, SendVexoQueueFile(file, *device, 1030 + 120, m_times));
    EXPECT_EQ(1, SendVexoQueueFile(file, *device, 1030 + 240, m_times));
    EXPECT_EQ(3, StatusOf(file).times);
    EXPECT_EQ(6u, modem.Commands().size());
    // The third failure was the last attempt.
    EXPECT_EQ(0, SendVexoQueueFile(file, *device, 1030 + 360, m_times));
    EXPECT_EQ(6u, modem.Commands().size());
}

TEST_F(VexoQueuePassTest, ExpiredBrokenAndTakenFiles) {
    FakeModem modem(FakeModem::AnswerOk);
    auto device = Device(modem);
    // Past its expiry a message is given up unsent.
    EXPECT_EQ(0, SendVexoQueueFile(Queued(1000), *device, 1600, m_times));
    // Not XML: kept (and logged every pass).
    Write("queue/vexo/1000.1.99", "garbage <");
    EXPECT_EQ(-1, SendVexoQueueFile(Queue() / "1000.1.99", *device, 5000, m_times));
    // No database element: kept until the time in its name expires.
    Write("queue/vexo/1000.1.98", "<other/>");
    EXPECT_EQ(-1, SendVexoQueueFile(Queue() / "1000.1.98", *device, 1599, m_times));
    EXPECT_EQ(0, SendVexoQueueFile(Queue() / "1000.1.98", *device, 1600, m_times));
    // A file left taken by a stopped attempt waits like a failed one.
    fs::path taken = Queued(1000);
    {
        CVexoQueueFile file(taken);
        VexoQueueStatus status;
        ASSERT_TRUE(file.Load());
        ASSERT_TRUE(file.ReadStatus(status, 1010));
        ASSERT_TRUE(file.Save());
    }
    EXPECT_EQ(1, SendVexoQueueFile(taken, *device, 1100, m_times));
    EXPECT_EQ(0, SendVexoQueueFile(taken, *device, 1130, m_times));
    // A receiver the PDU cannot carry is a failed attempt, never sent.
    fs::path bad = Queued(1000, "12ab");
    EXPECT_EQ(1, SendVexoQueueFile(bad, *device, 1010, m_times));
    EXPECT_EQ(1, StatusOf(bad).times);
    EXPECT_EQ(2u, modem.Commands().size());
}

TEST_F(VexoQueuePassTest, SettingsDecideWhetherTheModemSends) {
    SmsSettings sms;
    SmsModemSettings modem;
    modem.devicepath = "\\\\.\\/dev/ttyUSB0";
    modem.baudrate = 57600;
    EXPECT_FALSE(SmsModemSendingEnabled(sms, modem));
    sms.active = 1;
    EXPECT_FALSE(SmsModemSendingEnabled(sms, modem)) << "web gateway";
    sms.usetype = 1;
    EXPECT_TRUE(SmsModemSendingEnabled(sms, modem));
    EXPECT_FALSE(SmsModemSendingEnabled(sms, SmsModemSettings{})) << "no modem";
    SerialPortSettings port = MakeModemPortSettings(modem);
    EXPECT_EQ("/dev/ttyUSB0", port.path);
    EXPECT_EQ(57600, port.baudrate);
    // The settings' default and what older tools stored: a serial line.
    modem.devicepath = "\\\\.\\COM1";
    modem.baudrate = 0;
    port = MakeModemPortSettings(modem);
    EXPECT_EQ("/dev/ttyS0", port.path);
    EXPECT_EQ(9600, port.baudrate) << "0 means the default";
}

} // namespace
