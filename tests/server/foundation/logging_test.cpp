#include "server/foundation/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/processsettings.h"

namespace fs = std::filesystem;

namespace {
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder =
            fs::temp_directory_path() / ("zq-logging-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "logs");
        SetProgramFolder(m_folder);
        SetLogFolder("");
        OpenLogFiles();
        LogTimeFormat = "%Y/%m/%d-%H:%M:%S";
    }
    void TearDown() override {
        for (CLogFile* log : {&AdminLog, &SmtpLog, &SmtpSslLog, &Pop3Log, &Pop3SslLog, &ImapLog, &ImapSslLog,
                              &FtpLog, &FtpSslLog, &VexoLog, &SystemLog, &QueueLog, &DebugLog})
            log->Close();
        SetLogFolder("");
        fs::remove_all(m_folder);
    }
    fs::path m_folder;
};
} // namespace

TEST_F(LoggingTest, LineIsTimeThreadIdMessageAndCrLf) {
    WriteLog(SmtpLog, "RCPT TO:<%s> %d", "a@b.c", 250);
    std::string line = ReadAll(m_folder / "logs" / "smtp.log");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(line, match, std::regex(R"((\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d)( +\d+ )(.*)\r\n)")))
        << line;
    char id[32];
    std::snprintf(id, sizeof id, " %6lu ", static_cast<unsigned long>(::gettid()));
    EXPECT_EQ(match[2].str(), id);
    EXPECT_EQ(match[3].str(), "RCPT TO:<a@b.c> 250");
}

TEST_F(LoggingTest, ThreadIdIsRightAlignedInSixColumns) {
    struct Case {
        unsigned long id;
        const char* field;
    } cases[] = {{1234, "   1234 "}, {7, "      7 "}, {123456, " 123456 "}, {12345678, " 12345678 "}};
    for (const Case& c : cases)
        SystemLog.WriteLine("T", c.id, "m");
    std::string expected;
    for (const Case& c : cases)
        expected += std::string("T") + c.field + "m\r\n";
    EXPECT_EQ(ReadAll(m_folder / "logs" / "system.log"), expected);
}

TEST(LogTextTest, ControlCharactersAreEscapedAndLongTextIsCut) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"USER bob\r\n2026/01/01-00:00:00   1 forged", "USER bob\\r\\n2026/01/01-00:00:00   1 forged"},
        {std::string("a\tb\x01\x1b\x7f", 6), "a\\tb\\x01\\x1B\\x7F"},
        {"caf\xc3\xa9 <x@y>", "caf\xc3\xa9 <x@y>"},
        {std::string(3000, 'x'), std::string(2048, 'x')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeLogText(c.in), c.out);
}

TEST(LogTimeFormatTest, FollowsTheLocaleDateOrder) {
    struct Case {
        const char* dateFormat;
        const char* logFormat;
    } cases[] = {
        {"%m/%d/%y", "%m/%d/%Y-%H:%M:%S"}, {"%D", "%m/%d/%Y-%H:%M:%S"},
        {"%d.%m.%Y", "%d/%m/%Y-%H:%M:%S"}, {"%e/%m/%y", "%d/%m/%Y-%H:%M:%S"},
        {"%Y-%m-%d", "%Y/%m/%d-%H:%M:%S"}, {"%F", "%Y/%m/%d-%H:%M:%S"},
        {"", "%Y/%m/%d-%H:%M:%S"},         {"%%%d/%m", "%d/%m/%Y-%H:%M:%S"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ChooseLogTimeFormat(c.dateFormat), c.logFormat) << c.dateFormat;

    std::tm lastSecond{};
    lastSecond.tm_year = 2026 - 1900;
    lastSecond.tm_mon = 11;
    lastSecond.tm_mday = 31;
    lastSecond.tm_hour = 23;
    lastSecond.tm_min = 59;
    lastSecond.tm_sec = 59;
    char text[32];
    std::strftime(text, sizeof text, ChooseLogTimeFormat("%d/%m/%Y"), &lastSecond);
    EXPECT_STREQ(text, "31/12/2026-23:59:59");
}

TEST_F(LoggingTest, OpensAllThirteenFilesAndFollowsAMovedLogFolder) {
    for (const char* name :
         {"admin.log", "smtp.log", "smtpssl.log", "pop3.log", "pop3ssl.log", "imap.log", "imapssl.log",
          "ftp.log", "ftpssl.log", "vexo.log", "system.log", "queue.log", "debug.log"})
        EXPECT_TRUE(fs::exists(m_folder / "logs" / name)) << name;
    WriteLog(QueueLog, "before");

    fs::create_directories(m_folder / "moved");
    SetLogFolder(m_folder / "moved");
    OpenLogFiles();
    WriteLog(QueueLog, "after");
    EXPECT_NE(ReadAll(m_folder / "logs" / "queue.log").find("before\r\n"), std::string::npos);
    EXPECT_EQ(ReadAll(m_folder / "logs" / "queue.log").find("after"), std::string::npos);
    EXPECT_NE(ReadAll(m_folder / "moved" / "queue.log").find("after\r\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(m_folder / "moved" / "debug.log"), 0u);

    // A log that could not be opened drops its lines.
    SetLogFolder(m_folder / "missing");
    OpenLogFiles();
    EXPECT_FALSE(QueueLog.IsOpen());
    WriteLog(QueueLog, "lost");
    EXPECT_FALSE(fs::exists(m_folder / "missing"));
}

TEST_F(LoggingTest, LinesOfManyThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                WriteLog(ImapLog, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    std::string text = ReadAll(m_folder / "logs" / "imap.log");
    std::regex line(R"(\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d +\d+ thread (\d) line \d+ ([a-h])\2{99}\r\n)");
    size_t lines = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        EXPECT_EQ((*it)[2].str()[0], 'a' + std::stoi((*it)[1].str()));
        ++lines;
    }
    EXPECT_EQ(lines, 1600u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1600);
}

TEST_F(LoggingTest, LinesThatComeInDuringAWriteGoOutTogether) {
    // A log that is a pipe nobody reads yet: the first write blocks, as a slow disk would.
    fs::path fifo = m_folder / "logs" / "pipe.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    CLogFile log;
    ASSERT_TRUE(log.Open("pipe.log"));
    const std::string big(200000, 'b'); // more than the pipe holds
    std::vector<std::thread> threads;
    threads.emplace_back([&] { log.WriteLine("T", 1, big); });
    while (log.GetLineCount() < 1)
        std::this_thread::yield();
    for (unsigned long id = 2; id <= 4; ++id)
        threads.emplace_back([&log, id] { log.WriteLine("T", id, "small"); });
    while (log.GetLineCount() < 4)
        std::this_thread::yield();

    std::string received;
    const size_t expected = (9 + big.size() + 2) + 3 * (9 + 5 + 2);
    char buffer[65536];
    while (received.size() < expected) {
        ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<size_t>(n));
        else
            std::this_thread::yield();
    }
    for (auto& thread : threads)
        thread.join();
    ::close(reader);
    EXPECT_EQ(received.substr(0, 10), "T      1 b");
    for (unsigned long id = 2; id <= 4; ++id)
        EXPECT_NE(received.find("T      " + std::to_string(id) + " small\r\n"), std::string::npos) << id;
    // The big line in one write, the three small ones together in the next.
    EXPECT_EQ(log.GetWriteCount(), 2u);
}

TEST_F(LoggingTest, ReopeningWhileThreadsWriteLosesNoLine) {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                WriteLog(SmtpLog, "thread %d line %d", t, i);
        });
    // Rotation as the nightly job does it: rename, then reopen the path.
    int rotations = 0;
    std::thread rotator([&] {
        while (!done && rotations < 50) {
            fs::rename(m_folder / "logs" / "smtp.log",
                       m_folder / "logs" / ("smtp.log." + std::to_string(++rotations)));
            SmtpLog.OpenPath();
        }
    });
    for (auto& thread : threads)
        thread.join();
    done = true;
    rotator.join();
    SmtpLog.Close();
    std::string all;
    for (const auto& entry : fs::directory_iterator(m_folder / "logs"))
        if (entry.path().filename().string().starts_with("smtp.log"))
            all += ReadAll(entry.path());
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2000);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 500; i += 99)
            EXPECT_NE(all.find("thread " + std::to_string(t) + " line " + std::to_string(i) + "\r\n"),
                      std::string::npos);
}
