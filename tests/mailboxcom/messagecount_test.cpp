#include "mailboxcom/messagecount.h"

#include <gmock/gmock.h>

#include "mailboxcom/maildbinterface.h"
#include "tests/mailboxcom/scriptfixture.h"

namespace fs = std::filesystem;

class MessageCountTest : public ScriptTest {
  protected:
    void SetUp() override {
        ScriptTest::SetUp();
        Call(m_mail, "InitControl", "");
        ASSERT_TRUE(m_mail.SetCaller("admin", "secret"));
        ASSERT_EQ(Code(m_mail, "AddDomain", "example.test"), 0);
        ASSERT_EQ(Code(m_mail, "AddDomain", "other.test"), 0);
        ASSERT_EQ(Code(m_mail, "AddUser", "alice", "", "pw"), 0);
        ASSERT_EQ(Code(m_mail, "AddUser", "bob", "other.test", "{plain}cHc="), 0); // "pw"
    }
    void Message(const std::string& path) { Write("store/" + path, "x"); }
    std::string Count(const char* user, const char* domain, const char* folders, int onlyNew,
                      const char* password = "pw") {
        return TextOf(m_mail, "GetFolderMsgCount", user, domain, password, folders, onlyNew);
    }

    CMailDBInterface m_mail;
};

TEST_F(MessageCountTest, FileNamesTellNewFromSeen) {
    struct Case {
        const char* name;
        bool seen;
    } cases[] = {
        {"1.2.3,S=100", false},
        {"1.2.3,S=100.7", false},
        {"1.2.3,S=100.7.FS", true},
        {"1.2.3,S=100.7.RS", true},
        {"1.2.3,S=100.7.U", false},
        {"1.2.3,S=100.7.S", true},
        {"plain", false},
        // The sizes every writer now puts after the letters.
        {"1.2.3,S=195.1.S.W=261", true},
        {"1.2.3,S=195.1..W=261", false},
        {"1.2.3,S=195.1.FS.W=261.L=270", true},
        {"1.2.3,S=195.1.U.W=261", false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        folder.Write(c.name, "x");
        unsigned fresh = 9, total = 9;
        ASSERT_TRUE(CountFolderMessages(folder.Path(), fresh, total));
        EXPECT_EQ(total, 1u) << c.name;
        EXPECT_EQ(fresh, c.seen ? 0u : 1u) << c.name;
    }
}

TEST_F(MessageCountTest, CountsFoldersOfTheStoredMailbox) {
    Message("alice/INBOX/1.1.1,S=1");
    Message("alice/INBOX/1.1.2,S=1.5.S");
    Message("alice/INBOX/Sub/1.1.3,S=1.6");
    Message("alice/INBOX/.1.1.4,S=1"); // half-written, hidden
    Message("alice/Spam/1.1.5,S=1.7.FS");
    fs::create_directories(Prog() / "store/alice/Sent");
    EXPECT_EQ(Count("alice", "", "", 0), "2/3|0/0|0/0|0/0|0/1");
    EXPECT_EQ(Count("alice", "EXAMPLE.TEST", "inbox", 1), "2");
    EXPECT_EQ(Count("ALICE", "", "||inbox|spam|", 0), "2/3|0/1");
    EXPECT_EQ(Count("alice", "", "inbox/sub", 0), "1/1");
    EXPECT_EQ(Count("alice", "", "missing", 0), "0/0");

    Message("bob@other.test/INBOX/1.1.1,S=1");
    EXPECT_EQ(Count("bob", "other.test", "inbox", 0), "1/1"); // a {plain} password checks too
}

TEST_F(MessageCountTest, ErrorsAndNamesThatLeaveTheMailbox) {
    struct Case {
        const char* user;
        const char* domain;
        const char* password;
        const char* folders;
        const char* reply;
    } cases[] = {
        {"", "", "pw", "", "ERROR: user or password is empty"},
        {"alice", "", "", "", "ERROR: user or password is empty"},
        {"a b", "", "pw", "", "ERROR: user is invalid"},
        {"alice", "bad", "pw", "", "ERROR: domain is invalid"},
        {"nobody", "", "pw", "", "ERROR: read user information failed"},
        {"alice", "", "wrong", "", "ERROR: user or password is failed"},
        {"alice", "", "pw", "../bob@other.test/INBOX", "ERROR: folder is invalid"},
        {"alice", "", "pw", "inbox/..", "ERROR: folder is invalid"},
        {"alice", "", "pw", ".hidden", "ERROR: folder is invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Count(c.user, c.domain, c.folders, 0, c.password), c.reply) << c.folders;

    // A symbolic link in the mailbox is never followed.
    Message("bob@other.test/INBOX/1.1.1,S=1");
    fs::create_directories(Prog() / "store/alice");
    fs::create_directory_symlink(Prog() / "store/bob@other.test/INBOX", Prog() / "store/alice/Link");
    fs::create_directories(Prog() / "store/alice/INBOX");
    fs::create_directory_symlink(Prog() / "store/bob@other.test", Prog() / "store/alice/INBOX/Loop");
    EXPECT_EQ(Count("alice", "", "link|inbox", 0), "0/0|0/0");
}

TEST_F(MessageCountTest, APasswordOverTheLimitIsRefusedNotCut) {
    const std::string password(64, 'p');
    ASSERT_EQ(Code(m_mail, "AddUser", "carl", "", password), 0);
    EXPECT_EQ(Count("carl", "", "inbox", 0, password.c_str()), "0/0");
    EXPECT_EQ(Count("carl", "", "inbox", 0, (password + "X").c_str()), "ERROR: user or password is failed");
}

TEST_F(MessageCountTest, NtAccountsAreNotCounted) {
    Write("userauth.cfg", "<database>\r\n<user>\r\n<item>\r\n<name>nt</name>\r\n<domain></domain>\r\n"
                          "<password>x</password>\r\n<authtype>1</authtype>\r\n</item>\r\n</user>\r\n"
                          "<useralias>\r\n</useralias>\r\n</database>\r\n");
    EXPECT_EQ(Count("nt", "", "", 0, "x"), "ERROR: NT AUTH not support");
}
