#include "server/sms/smsmodemdevice.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/server/sms/fakemodem.h"

namespace {

SerialPortSettings PortOn(const std::string& path, int baud = 9600) {
    SerialPortSettings settings;
    settings.path = path;
    settings.baudrate = baud;
    return settings;
}

// A device whose waits end after a fifth of a second without data.
std::unique_ptr<CSmsModemDevice> OpenDevice(const FakeModem& modem) {
    auto device = std::make_unique<CSmsModemDevice>(PortOn(modem.Path()));
    SerialTimeouts quick;
    quick.totalConstant = 200;
    quick.totalPerByte = 0;
    device->SetTimeouts(quick);
    EXPECT_TRUE(device->Open()) << device->GetError();
    return device;
}

TEST(GsmModemTest, FinalResultsEndTheWait) {
    struct Case {
        const char* name;
        std::vector<std::string> answer;
        bool ok;
        const char* resultLine;
        bool quick; // ended by the answer, not by three time-outs
    } cases[] = {
        {"plain OK", {"\r\nOK\r\n"}, true, "OK", true},
        {"echo", {"AT\r", "\r\nOK\r\n"}, true, "OK", true},
        {"split", {"\r\nO", "K\r\n"}, true, "OK", true},
        {"error", {"\r\nERROR\r\n"}, false, "ERROR", true},
        {"message service error", {"\r\n+CMS ERROR: 500\r\n"}, false, "+CMS ERROR: 500", true},
        {"equipment error", {"AT\r\r\n+CME ERROR: 10\r\n"}, false, "+CME ERROR: 10", true},
        {"bare ERROR", {"ERROR"}, false, "", false},
        {"silent", {}, false, "", false},
    };
    for (const Case& c : cases) {
        FakeModem modem([&](const std::string&) { return c.answer; });
        auto device = OpenDevice(modem);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.ok, device->Attention()) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(c.resultLine, device->ResultLine()) << c.name;
        EXPECT_EQ("", device->Answer()) << c.name << ": the echo is not part of the answer";
        if (!c.quick) {
            EXPECT_GE(took, std::chrono::milliseconds(550)) << c.name << ": three time-outs (poll may wake a little early)";
        }
    }
}

TEST(GsmModemTest, ManufacturerAnswerIsTrimmed) {
    FakeModem modem(
        [](const std::string&) { return std::vector<std::string>{"AT+CGMI\r\r\nACME\r\n\r\nOK\r\n"}; });
    auto device = OpenDevice(modem);
    std::string name;
    EXPECT_TRUE(device->GetManufacturer(name));
    EXPECT_EQ("ACME", name);
}

TEST(GsmModemTest, ProbeResetAndSend) {
    FakeModem modem(FakeModem::AnswerOk);
    auto device = OpenDevice(modem);
    ASSERT_TRUE(device->CheckDevice());
    ASSERT_TRUE(device->ResetDevice());
    std::string error;
    ASSERT_TRUE(device->SendMessage("1234567", "abc", error)) << error;
    std::vector<std::string> expected = {
        "AT\r",        "AT+CGMI\r",           "AT+CMGD=?\r",  "AT+CMGF=?\r",
        "AT+CMGL=?\r", "AT+CMGR=?\r",         "AT+CNMI=?\r",  "AT\r",
        "AT+CMGF=0\r", "AT+CNMI=0,0,0,0,0\r", "AT+CMGS=15\r", "0011000781214365F70000A70361F118\x1A"};
    EXPECT_EQ(expected, modem.Commands());
}

TEST(GsmModemTest, AttentionIsTriedTwiceAndAFailedStepStopsTheProbe) {
    int calls = 0;
    FakeModem modem([&](const std::string& command) -> std::vector<std::string> {
        if (command == "AT" && ++calls == 1)
            return {"\r\nERROR\r\n"};
        if (command == "AT+CMGL=?")
            return {"\r\n+CMS ERROR: 302\r\n"};
        return {"\r\nOK\r\n"};
    });
    auto device = OpenDevice(modem);
    EXPECT_FALSE(device->CheckDevice());
    auto commands = modem.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ("AT\r", commands[0]);
    EXPECT_EQ("AT\r", commands[1]);
    EXPECT_EQ("AT+CMGL=?\r", commands.back());
}

TEST(GsmModemTest, NoPduWithoutThePrompt) {
    FakeModem modem([](const std::string& command) -> std::vector<std::string> {
        if (command.rfind("AT+CMGS=", 0) == 0)
            return {"\r\n+CMS ERROR: 304\r\n"};
        return {"\r\nOK\r\n"};
    });
    auto device = OpenDevice(modem);
    std::string error;
    EXPECT_FALSE(device->SendMessage("1234567", "abc", error));
    EXPECT_EQ("+CMS ERROR: 304", error);
    EXPECT_EQ(std::vector<std::string>{"AT+CMGS=15\r"}, modem.Commands());

    // A message the PDU cannot carry is refused before the modem sees it.
    EXPECT_FALSE(device->SendMessage("12x", "abc", error));
    EXPECT_EQ("smsc have not number character", error);
    EXPECT_EQ(1u, modem.Commands().size());
}

TEST(SerialPortTest, OpenChecksPathRateAndExclusiveUse) {
    FakeModem modem(FakeModem::AnswerOk);
    for (int baud : {1200, 9600, 38400, 57600, 115200}) {
        CSerialPort port(PortOn(modem.Path(), baud));
        EXPECT_TRUE(port.Open()) << baud << ": " << port.GetError();
    }
    struct Case {
        SerialPortSettings settings;
        const char* error;
    } cases[] = {
        {PortOn(modem.Path(), 12345), "unsupported baud rate 12345"},
        {PortOn(modem.Path(), 0), "unsupported baud rate 0"},
        {PortOn("COM1"), "not an absolute device path"},
        {PortOn("dev/ttyS0"), "not an absolute device path"},
        {PortOn("/nonexistent/tty"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        CSerialPort port(c.settings);
        EXPECT_FALSE(port.Open()) << c.settings.path;
        EXPECT_EQ(c.error, port.GetError()) << c.settings.path;
    }
    CSerialPort first(PortOn(modem.Path()));
    ASSERT_TRUE(first.Open());
    CSerialPort second(PortOn(modem.Path()));
    EXPECT_FALSE(second.Open());
    EXPECT_EQ("device in use", second.GetError());
    first.Close();
    EXPECT_TRUE(second.Open()) << second.GetError();
}

TEST(SerialPortTest, CancelledWaitEndsAtOnce) {
    FakeModem modem([](const std::string&) { return std::vector<std::string>{}; });
    CSmsModemDevice device(PortOn(modem.Path()));
    ASSERT_TRUE(device.Open());
    device.SetCancelCheck([] { return true; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.Attention());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
