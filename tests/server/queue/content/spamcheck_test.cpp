// The spam check of local delivery with a stand-in checker.
#include <gtest/gtest.h>

#include "server/foundation/logging.h"
#include "server/queue/content/spamcheck.h"
#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {
// Reads the message file, writes it back with the checker's fields in front.
const char* const Checker = R"(import sys
data = open(sys.argv[-1], "rb").read()
flag = b"YES" if b"SPAMWORD" in data else b"NO"
if b"lowercase" in data:
    flag = b"yes"
sys.stderr.write("noise on stderr\n")
sys.stdout.buffer.write(b"X-Spam-Flag: " + flag + b"\nX-Spam-Checked: 1\n" + data.replace(b"\r\n", b"\n"))
)";
} // namespace

class SpamCheckTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        Write("checker.py", Checker);
        fs::create_directories(m_folder / "SpamAssassin");
        Write("SpamAssassin/spam.bat",
              "# words\n/usr/bin/python3\n" + (m_folder / "checker.py").string() + "\n");
        // alice asks for the check.
        std::string users = Read(m_folder / "userauth.cfg");
        auto at = users.find("<name>alice</name>");
        users.insert(at, "<spamassassin>1</spamassassin>");
        Write("userauth.cfg", users);
        std::filesystem::last_write_time(m_folder / "userauth.cfg",
                                         std::filesystem::file_time_type::clock::now() +
                                             std::chrono::seconds(5));
    }
    StagedQueueMessage Send(const std::string& body, const std::string& from = "sender@far.org") {
        return Enqueue({"alice@main.com", "carol@main.com"}, body, from);
    }
};

TEST_F(SpamCheckTest, FlaggedMailGoesToSpamFolderOthersStayUntouched) {
    auto spam = Send("buy SPAMWORD now\r\n..leading dot\r\n"); // wire form
    EXPECT_EQ(PassResult::Finished, Process(spam));
    auto ham = Send("a friendly note\r\n");
    EXPECT_EQ(PassResult::Finished, Process(ham));
    auto lower = Send("lowercase flag\r\n");
    EXPECT_EQ(PassResult::Finished, Process(lower));
    // Anyone may name a local sender: only one who logged in skips the check.
    auto forged = Send("SPAMWORD from a local sender\r\n", "bob@other.com");
    EXPECT_EQ(PassResult::Finished, Process(forged));
    auto authed = EnqueueMessage("Subject: mine\r\n", "SPAMWORD from a logged in sender\r\n",
                                 {"alice@main.com", "carol@main.com"}, "bob@other.com", "bob@other.com");
    EXPECT_EQ(PassResult::Finished, Process(authed));

    auto spamFolder = Messages("alice", "Spam");
    ASSERT_EQ(2u, spamFolder.size());
    std::string stored = Read(spamFolder[0]) + Read(spamFolder[1]);
    EXPECT_NE(std::string::npos, stored.find("X-Spam-Flag: YES\r\n"));
    EXPECT_NE(std::string::npos, stored.find("\r\n..leading dot\r\n.\r\n")) << stored;
    EXPECT_NE(std::string::npos, stored.find("from a local sender")) << stored;
    auto inbox = Messages("alice");
    ASSERT_EQ(3u, inbox.size());
    for (const auto& path : inbox)
        EXPECT_EQ(std::string::npos, Read(path).find("X-Spam-Checked"))
            << "the checker's fields are not kept";
    // carol does not ask for the check.
    EXPECT_EQ(5u, Messages("carol").size());
    EXPECT_TRUE(fs::is_empty(Queue() / "todo"));
}

TEST_F(SpamCheckTest, EveryMessageLeftUncheckedIsLoggedAndDelivered) {
    SetLogFolder(m_folder / "logs");
    fs::create_directories(m_folder / "logs");
    ASSERT_TRUE(QueueLog.Open("queue.log"));
    // spamc hands the message back unchanged when spamd does not answer.
    Write("unchanged.py", "import sys\nsys.stdout.buffer.write(open(sys.argv[-1], 'rb').read())\n");
    Write("fails.py", "import sys\nsys.exit(74)\n");
    const std::string python = "/usr/bin/python3\n" + m_folder.string() + "/";
    struct Case {
        const char* checker;
        std::string body, line;
    } cases[] = {
        {"", std::string(1100 * 1024, 'x') + "\r\nSPAMWORD\r\n",
         "spam check skipped: the message is larger than the spam check limit (1024 KB)."},
        {"/nonexistent/checker\n", "SPAMWORD\r\n",
         "spam check failure: the spam checker /nonexistent/checker could not be run"},
        {"# no command\n", "SPAMWORD\r\n",
         "spam check failure: no spam checker is set in SpamAssassin/spam.bat"},
        {"unchanged.py", "SPAMWORD\r\n",
         "spam check failure: the spam checker handed the message back unchecked"},
        {"fails.py", "SPAMWORD\r\n", "spam check failure: the spam checker gave no answer (exit code 74)"},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        if (*c.checker)
            Write("SpamAssassin/spam.bat", std::string(c.checker).find('/') == 0 || c.checker[0] == '#'
                                               ? std::string(c.checker)
                                               : python + c.checker + "\n");
        auto m = Send(c.body);
        EXPECT_EQ(PassResult::Finished, Process(m)) << c.line;
        EXPECT_EQ(++delivered, Messages("alice").size()) << c.line;
        QueueLog.Close();
        EXPECT_NE(std::string::npos, Read(m_folder / "logs" / "queue.log").find(c.line)) << c.line;
        ASSERT_TRUE(QueueLog.Open("queue.log"));
    }
    QueueLog.Close();
    EXPECT_TRUE(Messages("alice", "Spam").empty());
    EXPECT_TRUE(fs::is_empty(Queue() / "todo"));
}
