#include "server/queue/delivery/mailcommands.h"

#include <sys/stat.h>

#include <thread>

#include "common/accounts/authenticate.h"
#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "common/xmldoc.h"
#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {

struct FieldCase {
    const char* subject;
    std::map<std::string, std::string> expected; // fields not named here stay empty
};

TEST(ParseCommandFields, NamesMatchLooselyAndValuesRunToTheNextAmpersand) {
    const FieldCase cases[] = {
        {"command=help", {{"command", "help"}}},
        // Extra trailing letters of a name still match it.
        {"commands=help", {{"command", "help"}}},
        {"Command=AutoReply&Password=secret", {{"command", "AutoReply"}, {"password", "secret"}}},
        // A repeated name appends; a value may hold "=".
        {"name=a&name=b", {{"name", "ab"}}},
        {"content=a=b c", {{"content", "a=b c"}}},
        // "passwd" and "password" share a prefix but never each other's value.
        {"passwd=x&password=y", {{"passwd", "x"}, {"password", "y"}}},
        // A name cut short matches nothing.
        {"pass=word", {}},
        {"", {}},
    };
    for (const FieldCase& c : cases) {
        std::map<std::string, std::string> values;
        ParseCommandFields(c.subject, MailCommandFields, values);
        ASSERT_EQ(MailCommandFields.size(), values.size()) << c.subject;
        for (const std::string& name : MailCommandFields) {
            auto it = c.expected.find(name);
            EXPECT_EQ(it == c.expected.end() ? "" : it->second, values[name]) << c.subject << " / " << name;
        }
    }
}

size_t CountOccurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

class MailCommandTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        // A record with every key, as the administration makes them.
        UserRecord alice;
        ASSERT_TRUE(CUserAuthConfig().GetUserByAddress("alice@main.com", alice));
        alice.password = "secret";
        alice.remotecontrol = 1;
        ASSERT_TRUE(CUserAuthConfig().DeleteUser("alice", ""));
        ASSERT_EQ(AddAccountOk, CUserAuthConfig().AddUser(alice));
    }
    std::string ReadFile(const std::string& name) { return Read(m_folder / name); }

    // A header file holding the subject, as local delivery hands it over.
    fs::path Header(const std::string& subject) {
        fs::path path = m_folder / ("header" + std::to_string(++m_headers));
        Write(path.filename().string(), "Received: from test\r\nSubject: " + subject + "\r\n\r\n");
        return path;
    }
    int Run(const std::string& subject, std::string& reply, bool* refused = nullptr) {
        return ProcessMailCommand("alice@main.com", Header(subject), {}, reply, refused);
    }
    UserRecord Alice() {
        UserRecord user;
        EXPECT_TRUE(CUserAuthConfig().GetUserByAddress("alice@main.com", user));
        return user;
    }
    fs::path UserInfo() { return m_folder / "store" / "alice" / "userinfo.dat"; }
    // The data of database/section/item children named tag, in order.
    std::vector<std::string> ItemValues(const char* section, const char* tag) {
        CXmlDoc doc;
        doc.SetDoc(Read(UserInfo()));
        std::vector<std::string> out;
        doc.ResetPos();
        if (!doc.FindElem("database") || !doc.IntoElem() || !doc.FindElem(section) || !doc.IntoElem())
            return out;
        while (doc.FindElem("item")) {
            doc.ResetChildPos();
            if (doc.FindChildElem(tag))
                out.push_back(doc.GetChildData());
        }
        return out;
    }
    int m_headers = 0;
};

TEST_F(MailCommandTest, OrdinaryMailAndHelpNeedNoPassword) {
    std::string reply = "stale";
    EXPECT_EQ(0, Run("lunch on friday?", reply));
    EXPECT_EQ(0, Run("command=unknown&password=secret", reply));
    Write("noheader", "Received: from test\r\n\r\n");
    EXPECT_EQ(0, ProcessMailCommand("alice@main.com", m_folder / "noheader", {}, reply));
    EXPECT_EQ(0, ProcessMailCommand("alice@main.com", m_folder / "missing", {}, reply));
    EXPECT_EQ(1, Run("command=help", reply));
    EXPECT_EQ("help", reply);
    // An encoded subject is decoded before it is read.
    EXPECT_EQ(1, Run("=?utf-8?B?" + EncodeBase64("command=help") + "?=", reply));
}

TEST_F(MailCommandTest, AutoReplyInMixedCaseAndAWrongPassword) {
    std::string reply;
    bool refused = true;
    EXPECT_EQ(1, Run("Command=AutoReply&Password=secret&Action=Active", reply, &refused));
    EXPECT_FALSE(refused);
    EXPECT_EQ("auto reply has been active", reply);
    EXPECT_EQ(1, Alice().autoreplystatus);

    EXPECT_EQ(-1, Run("command=autoreply&password=wrong&action=disable", reply, &refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ("invalid password, please check it.", reply);
    EXPECT_EQ(1, Alice().autoreplystatus);

    EXPECT_EQ(-1, Run("command=autoreply&password=secret&action=sleep", reply));
    EXPECT_EQ("invalid action, please contact postmaster.", reply);

    EXPECT_EQ(1, Run("command=autoreply&password=secret&action=setup&content=Away until Monday", reply));
    EXPECT_EQ("auto reply content setup success, and active it.", reply);
    EXPECT_NE(std::string::npos, Read(UserInfo()).find(EncodeBase64Value("Away until Monday")));
    EXPECT_EQ(1, Run("command=autoreply&password=secret&action=setup&content=Back", reply));
    std::string text = Read(UserInfo());
    EXPECT_EQ(std::string::npos, text.find(EncodeBase64Value("Away until Monday")));
    EXPECT_NE(std::string::npos, text.find(EncodeBase64Value("Back")));
    // It holds outside passwords too: private to the server.
    struct stat st {};
    ASSERT_EQ(0, ::stat(UserInfo().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(MailCommandTest, Pop3AccountsAreAddedWithDefaultsChangedAndRemoved) {
    // Other sections of the file are kept as they are.
    fs::create_directories(UserInfo().parent_path());
    Write(
        "store/alice/userinfo.dat",
        "<database>\r\n<addressbook>\r\n<item><name>Bob</name></item>\r\n</addressbook>\r\n</database>\r\n");
    std::string reply;
    EXPECT_EQ(-1, Run("command=pop3mail&password=secret&action=add&username=ann", reply));
    EXPECT_EQ("invalid user name or host name of pop3 mail, please check it.", reply);
    EXPECT_EQ(
        1, Run("command=pop3mail&password=secret&action=add&username=ann&host=pop.far.org&passwd=p1", reply));
    EXPECT_EQ("pop3 mail add success\r\nhost: pop.far.org, username: ann", reply);
    EXPECT_EQ(std::vector<std::string>{"110"}, ItemValues("pop3mail", "port"));
    EXPECT_EQ(std::vector<std::string>{"1"}, ItemValues("pop3mail", "enable"));
    EXPECT_EQ(std::vector<std::string>{"0"}, ItemValues("pop3mail", "savecopy"));
    EXPECT_EQ(std::vector<std::string>{EncodeBase64Value("p1")}, ItemValues("pop3mail", "password"));
    EXPECT_EQ(std::vector<std::string>{"Bob"}, ItemValues("addressbook", "name"));

    EXPECT_EQ(1, Run("command=pop3mail&password=secret&action=modify&username=ann&host=pop.far.org&passwd=p2&"
                     "port=995",
                     reply));
    EXPECT_EQ(std::vector<std::string>{"995"}, ItemValues("pop3mail", "port"));
    EXPECT_EQ(std::vector<std::string>{EncodeBase64Value("p2")}, ItemValues("pop3mail", "password"));
    EXPECT_EQ(std::string::npos, reply.find("p2"));
    EXPECT_EQ(-1, Run("command=pop3mail&password=secret&action=modify&username=ann&host=other.org", reply));
    EXPECT_EQ("not find this pop3 user name and host, please check it.", reply);
    EXPECT_EQ(1, Run("command=pop3mail&password=secret&action=delete&username=ann&host=pop.far.org", reply));
    EXPECT_TRUE(ItemValues("pop3mail", "username").empty());
    EXPECT_EQ(std::vector<std::string>{"Bob"}, ItemValues("addressbook", "name"));
}

TEST_F(MailCommandTest, SignaturesStopAtTheDomainLimit) {
    Write("domain.cfg", "<database>\r\n<domain>\r\n<item>\r\n<domain>main.com</domain>\r\n<type>1</type>\r\n"
                        "<signaturenum>2</signaturenum>\r\n</item>\r\n</domain>\r\n</database>\r\n");
    std::string reply;
    EXPECT_EQ(-1, Run("command=signature&password=secret&action=delete&name=work", reply));
    EXPECT_EQ("invalid action, please contract postmaster.", reply);
    EXPECT_EQ(
        1, Run("command=signature&password=secret&action=add&name=work&content=Ann <ann@main.com>", reply));
    EXPECT_EQ("signature add success\r\nname: work", reply);
    // A fresh file's content is decodable as it stands.
    EXPECT_EQ(std::vector<std::string>{EncodeBase64Value("Ann <ann@main.com>")},
              ItemValues("signature", "content"));
    EXPECT_EQ(1, Run("command=signature&password=secret&action=add&name=home&content=A", reply));
    EXPECT_EQ(-1, Run("command=signature&password=secret&action=add&name=third&content=B", reply));
    EXPECT_EQ("Signature count exceed system limit, you don't add it.", reply);
    EXPECT_EQ((std::vector<std::string>{"work", "home"}), ItemValues("signature", "name"));
    // Names match exactly.
    EXPECT_EQ(-1, Run("command=signature&password=secret&action=modify&name=Work&content=C", reply));
    EXPECT_EQ("not find this signature name, please check it.", reply);
    EXPECT_EQ(-1, Run("command=signature&password=secret&action=add&content=C", reply));
    EXPECT_EQ("invalid name of signature, please check it.", reply);
    EXPECT_EQ(1, Run("command=signature&password=secret&action=delete&name=work", reply));
    EXPECT_EQ(std::vector<std::string>{"home"}, ItemValues("signature", "name"));
}

TEST_F(MailCommandTest, ConcurrentCommandsLoseNoChange) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            std::string reply;
            ASSERT_TRUE(EditSignature("alice@main.com", "s" + std::to_string(i), "x", 1, reply));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(8u, ItemValues("signature", "name").size());
}

TEST_F(MailCommandTest, ForwardingIsSetAndRemoved) {
    std::string reply;
    EXPECT_EQ(-1, Run("command=forward&password=secret&action=setup&address=not an address", reply));
    EXPECT_EQ("invalid forward address, please check it.", reply);
    EXPECT_EQ(1, Run("command=forward&password=secret&action=setup&address=ann@far.org&savecopy=1", reply));
    EXPECT_EQ("forward address setup success\r\naddress: ann@far.orgsavecopy: enable", reply);
    EXPECT_EQ("ann@far.org", Alice().forwardaddr);
    EXPECT_EQ(1, Alice().savecopy);
    EXPECT_EQ(1, Run("command=forward&password=secret&action=setup", reply));
    EXPECT_EQ("forward address setup success\r\naddress: savecopy: diable", reply);
    EXPECT_EQ("", Alice().forwardaddr);
    EXPECT_EQ(1, Run("command=forward&password=secret&action=remove", reply));
    EXPECT_EQ("forward remove success\r\n", reply);
}

TEST_F(MailCommandTest, SettingsMissingFromTheRecordAreAddedNotOnlyReported) {
    // A record made without these keys (an older or hand-written file).
    std::string text = ReadFile("userauth.cfg");
    for (const char* key : {"autoreplystatus", "forwardaddr", "savecopy"}) {
        const std::string open = std::string("<") + key + ">", close = std::string("</") + key + ">";
        for (size_t at; (at = text.find(open)) != std::string::npos;)
            text.erase(at, text.find(close, at) + close.size() - at);
    }
    ASSERT_EQ(std::string::npos, text.find("<forwardaddr>"));
    Write("userauth.cfg", text);
    std::string reply;
    EXPECT_EQ(1, Run("command=autoreply&password=secret&action=active", reply));
    EXPECT_EQ(1, Alice().autoreplystatus);
    EXPECT_EQ(1, Run("command=forward&password=secret&action=setup&address=ann@far.org&savecopy=1", reply));
    EXPECT_EQ("ann@far.org", Alice().forwardaddr);
    EXPECT_EQ(1, Alice().savecopy);
    EXPECT_EQ(1u, CountOccurrences(ReadFile("userauth.cfg"), "<forwardaddr>"));
    EXPECT_EQ(1, Run("command=forward&password=secret&action=remove", reply));
    EXPECT_EQ("", Alice().forwardaddr);
    EXPECT_EQ(1u, CountOccurrences(ReadFile("userauth.cfg"), "<forwardaddr>"));
}

TEST_F(MailCommandTest, PasswordChangesNeverShowThePassword) {
    std::string reply;
    EXPECT_EQ(-1, Run("command=chgpasswd&password=secret", reply));
    EXPECT_EQ("new password is empty string, please check it.", reply);
    const std::string longest(64, 'p');
    EXPECT_EQ(-1, Run("command=chgpasswd&password=secret&newpasswd=" + longest + "q", reply));
    EXPECT_EQ("Password length exceed limit, you check it.", reply);
    EXPECT_EQ(1, Run("command=chgpasswd&password=secret&newpasswd=" + longest, reply));
    EXPECT_EQ("change password success\r\n", reply);
    UserRecord user;
    EXPECT_EQ(AuthAccepted,
              AuthenticateAccount("alice@main.com", longest.c_str(), "", &user, nullptr, false, false));
    EXPECT_EQ(AuthFailed, AuthenticateAccount("alice@main.com", "secret", "", &user, nullptr, false, false));
    EXPECT_EQ(std::string::npos, ReadFile("userauth.cfg").find(longest));
}

TEST_F(MailCommandTest, RepeatedWrongPasswordsLockTheCommandsOut) {
    std::string reply;
    bool refused = false;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(-1, Run("command=autoreply&password=guess" + std::to_string(i) + "&action=active", reply));
    // The right one now goes unchecked too.
    EXPECT_EQ(-1, Run("command=autoreply&password=secret&action=active", reply, &refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(0, Alice().autoreplystatus);
}

TEST_F(MailCommandTest, ACommandIsAnsweredToTheMailboxAndNotStored) {
    std::string helpFile = "Send command=help to get this text.\r\n";
    fs::create_directories(m_folder / "language");
    Write("language/english-ctrlhelp.ini", helpFile);
    EnqueueMessage("Received: from test\r\nSubject: command=help\r\n", "ignored\r\n", {"alice@main.com"},
                   "someone@far.org");
    DrainQueue();
    auto inbox = Messages("alice");
    ASSERT_EQ(1u, inbox.size());
    std::string answer = Read(inbox[0]);
    EXPECT_NE(std::string::npos,
              answer.find("Subject: =?utf-8?B?" + EncodeBase64("remote setup help") + "?=\r\n"));
    EXPECT_NE(std::string::npos, answer.find("To: alice@main.com"));
    EXPECT_NE(std::string::npos, answer.find("Send command=help to get this text."));
    EXPECT_EQ(std::string::npos, answer.find("ignored"));

    // A wrong password from outside is not answered at all.
    EnqueueMessage("Received: from test\r\nSubject: command=chgpasswd&password=x&newpasswd=y\r\n", "b\r\n",
                   {"alice@main.com"}, "someone@far.org");
    DrainQueue();
    EXPECT_EQ(1u, Messages("alice").size());

    // Accounts without remote control store such mail as it is.
    EnqueueMessage("Received: from test\r\nSubject: command=help\r\n", "kept\r\n", {"carol@main.com"});
    DrainQueue();
    ASSERT_EQ(1u, Messages("carol").size());
    EXPECT_NE(std::string::npos, Read(Messages("carol")[0]).find("kept"));
}

} // namespace
