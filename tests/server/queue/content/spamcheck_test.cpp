// The spam check of local delivery with a stand-in checker.
#include <gtest/gtest.h>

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

TEST_F(SpamCheckTest, MissingCheckerDeliversAsItWas) {
    Write("SpamAssassin/spam.bat", "/nonexistent/checker\n");
    fs::path header, msg;
    auto m = Send("SPAMWORD\r\n");
    EXPECT_FALSE(CheckSpamAssassin(m.headerPath, m.msgPath, header, msg));
    EXPECT_EQ(PassResult::Finished, Process(m));
    EXPECT_EQ(1u, Messages("alice").size());
    EXPECT_TRUE(fs::is_empty(Queue() / "todo"));
}
