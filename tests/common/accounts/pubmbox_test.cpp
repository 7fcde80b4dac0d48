#include "common/accounts/pubmbox.h"

#include <thread>

#include "common/configfile.h"
#include "tests/common/accounts/storefixture.h"

namespace fs = std::filesystem;

namespace {

class PubMBoxTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        SetPrimaryDomain("example.com");
        SetStoreFolder(m_folder / "store");
        Write("pubmbox.cfg",
              Lines({"<database>", "<other>keep</other>", "<pubmailbox>", "<item>", "<name>News</name>",
                     "<maxcount>10</maxcount>", "<maxsize>5000000000</maxsize>",
                     "<readlist>@example.com</readlist>", "<writelist>ann@example.com</writelist>",
                     "<allowlist>boss@other.org</allowlist>", "</item>", "</pubmailbox>", "<after/>",
                     "</database>"}));
    }

    fs::path Root() const { return m_folder / "store" / "@PubMBox"; }

    // Runs one admin command on a fresh list, as the admin service does.
    std::string Command(void (CPublicMailboxList::*handler)(), const std::string& request) {
        CXmlDoc req, reply;
        req.SetDoc(request);
        {
            CPublicMailboxList list(&req, &reply);
            (list.*handler)();
        }
        reply.ResetPos();
        if (!reply.FindElem("protocol") || !reply.FindChildElem("result"))
            return "";
        return reply.GetChildData();
    }

    static std::string Item(const std::string& fields) {
        return "<protocol><item>" + fields + "</item></protocol>";
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        CPublicMailboxList list;
        for (const auto& record : list.Mailboxes())
            names.push_back(record.name);
        return names;
    }
};

TEST_F(PubMBoxTest, ConstructionMakesTheFoldersAndWritesNothing) {
    const std::string before = Read("pubmbox.cfg");
    std::vector<PublicMailboxAccess> access;
    {
        CPublicMailboxList list;
        ASSERT_EQ(list.Mailboxes().size(), 1u);
        EXPECT_EQ(list.Mailboxes()[0].maxsize, 5000000000LL); // beyond 32 bits
        list.GetUserMailboxes("carl@example.com", access);
    }
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0].name, "News");
    EXPECT_EQ(access[0].right, 2);
    EXPECT_TRUE(fs::is_directory(Root() / "News"));
    EXPECT_EQ(Read("store/@PubMBox/News.dat"), "5000000000S 10C\r\n");
    EXPECT_EQ(Read("pubmbox.cfg"), before);
    EXPECT_FALSE(fs::exists(m_folder / "pubmbox.cfg.bak"));

    // A folder deleted by hand is made again.
    fs::remove_all(Root() / "News");
    CPublicMailboxList again;
    EXPECT_TRUE(fs::is_directory(Root() / "News"));
}

TEST_F(PubMBoxTest, AMailboxWhoseFolderCannotBeMadeStaysConfigured) {
    fs::create_directories(Root());
    Write("store/@PubMBox/News", "a file where the folder belongs");
    const std::string before = Read("pubmbox.cfg");
    {
        CPublicMailboxList list;
        EXPECT_EQ(list.Mailboxes().size(), 1u);
        EXPECT_EQ(list.FolderFailures(), std::vector<std::string>{"News"});
    }
    EXPECT_EQ(Read("pubmbox.cfg"), before);
}

TEST_F(PubMBoxTest, AddMailbox) {
    EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox, Item("<name>NEWS</name>")), "91");
    EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox, Item("<name>../escape</name>")), "93");
    EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox, Item("<name>.hidden</name>")), "93");
    fs::create_directories(Root() / "Stale");
    EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox, Item("<name>Stale</name>")), "93");
    EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox, Item("<maxcount>1</maxcount>")),
              ""); // no name: no reply

    EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox,
                      Item("<name>Help &amp; Tips</name><maxcount>3</maxcount><maxsize>100</maxsize>"
                           "<readlist>&lt;x&gt;</readlist>")),
              "success");
    EXPECT_TRUE(fs::is_directory(Root() / "Help & Tips"));
    EXPECT_EQ(Read("store/@PubMBox/Help & Tips.dat"), "100S 3C\r\n");
    EXPECT_FALSE(fs::exists(fs::path(m_folder).parent_path() / "escape"));

    // Written in list order, escaped, in the place of the old table.
    EXPECT_EQ(Read("pubmbox.cfg"), Lines({"<database>",
                                          "<other>keep</other>",
                                          "<pubmailbox>",
                                          "<item>",
                                          "<name>News</name>",
                                          "<maxcount>10</maxcount>",
                                          "<maxsize>5000000000</maxsize>",
                                          "<readlist>@example.com</readlist>",
                                          "<writelist>ann@example.com</writelist>",
                                          "<allowlist>boss@other.org</allowlist>",
                                          "</item>",
                                          "<item>",
                                          "<name>Help &amp; Tips</name>",
                                          "<maxcount>3</maxcount>",
                                          "<maxsize>100</maxsize>",
                                          "<readlist>&lt;x&gt;</readlist>",
                                          "<writelist></writelist>",
                                          "<allowlist></allowlist>",
                                          "</item>",
                                          "</pubmailbox>",
                                          "<after/>",
                                          "</database>"}));
    CPublicMailboxList list;
    ASSERT_EQ(list.Mailboxes().size(), 2u);
    EXPECT_EQ(list.Mailboxes()[1].readlist, "<x>");
}

TEST_F(PubMBoxTest, AddWithoutADatabaseRootFailsAndLeavesNoFolder) {
    Write("pubmbox.cfg", "");
    EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox, Item("<name>Lost</name>")), "failure");
    EXPECT_FALSE(fs::exists(Root() / "Lost"));
}

TEST_F(PubMBoxTest, ModifyMailbox) {
    EXPECT_EQ(Command(&CPublicMailboxList::ModifyMailbox, Item("<name>Nope</name>")), "92");
    EXPECT_EQ(Command(&CPublicMailboxList::ModifyMailbox,
                      Item("<name>news</name><maxcount>7</maxcount><writelist>bob@example.com</writelist>")),
              "success");
    CPublicMailboxList list;
    ASSERT_EQ(list.Mailboxes().size(), 1u);
    const PublicMailboxRecord& news = list.Mailboxes()[0];
    EXPECT_EQ(news.name, "News"); // the folder keeps its spelling
    EXPECT_FALSE(fs::exists(Root() / "news"));
    EXPECT_EQ(news.maxcount, 7);
    EXPECT_EQ(news.maxsize, 0);
    EXPECT_EQ(news.readlist, ""); // missing lists become empty
    EXPECT_EQ(news.writelist, "bob@example.com");
    EXPECT_EQ(Read("store/@PubMBox/News.dat").substr(0, 7), "0S 7C\r\n");
}

TEST_F(PubMBoxTest, DeleteMailbox) {
    { CPublicMailboxList list; }
    Write("store/@PubMBox/News/1.eml", "x");
    Write("store/@PubMBox/mailbox.dat",
          "[inbox]\r\nuidnext=3\r\n[news]\r\nuidnext=9\r\n[other]\r\nuidnext=1\r\n");

    EXPECT_EQ(Command(&CPublicMailboxList::DeleteMailbox, "<protocol><name>unknown</name></protocol>"),
              "success");
    EXPECT_EQ(Names(), std::vector<std::string>{"News"});

    EXPECT_EQ(
        Command(&CPublicMailboxList::DeleteMailbox, "<protocol><name>NEWS</name><name>x</name></protocol>"),
        "success");
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(fs::exists(Root() / "News"));
    EXPECT_FALSE(fs::exists(Root() / "News.dat"));
    EXPECT_EQ(Read("store/@PubMBox/mailbox.dat"), "[inbox]\r\nuidnext=3\r\n[other]\r\nuidnext=1\r\n");
}

TEST_F(PubMBoxTest, CommandsAtTheSameTimeKeepEachOthersMailboxes) {
    auto add = [this](const std::string& prefix) {
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(Command(&CPublicMailboxList::AddMailbox,
                              Item("<name>" + prefix + std::to_string(i) + "</name>")),
                      "success");
    };
    std::thread a(add, "a"), b(add, "b");
    a.join();
    b.join();
    EXPECT_EQ(Names().size(), 31u);
}

TEST_F(PubMBoxTest, ListMailboxes) {
    CXmlDoc req, reply;
    req.SetDoc("<protocol/>");
    CPublicMailboxList(&req, &reply).ListMailboxes();
    reply.ResetPos();
    ASSERT_TRUE(reply.FindElem("protocol"));
    ASSERT_TRUE(reply.FindChildElem("result"));
    EXPECT_EQ(reply.GetChildData(), "success");
    ASSERT_TRUE(reply.FindChildElem("pubmailbox"));
    reply.IntoElem();
    ASSERT_TRUE(reply.FindChildElem("item"));
    reply.IntoElem();
    ASSERT_TRUE(reply.FindChildElem("name"));
    EXPECT_EQ(reply.GetChildData(), "News");
}

TEST(PubMBoxAccessTest, AccessRights) {
    SetPrimaryDomain("example.com");
    struct Case {
        const char* address;
        const char* allow;
        const char* write;
        const char* read;
        int right;
    } cases[] = {
        {"ann@example.com", "", "", "@example.com", 2},
        {"ann@example.com", "", "ANN@example.com", "@example.com", 1},
        {"ann@example.com", "@EXAMPLE.com", "ann@example.com", "ann@example.com", 0},
        {"ann", "", "", "@example.com", 2}, // a bare name is of the primary domain
        {"ann", "", "ann", "", 1},
        {"ann@other.org", ";;", "@example.com", "bob@other.org", -1},
        {"ann@example.com", "", "", "@example.co", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPublicMailboxList::GetAccessRight(c.address, c.allow, c.write, c.read), c.right)
            << c.address;
}

} // namespace

// A server that never had a public mailbox has no pubmbox.cfg: the first add makes it, while a
// file that exists but cannot be read is left as it is.
class PubMBoxNoFileTest : public StoreTest {};

TEST_F(PubMBoxNoFileTest, TheFirstAddMakesTheFileButAnUnreadableOneIsKept) {
    SetPrimaryDomain("example.com");
    SetStoreFolder(m_folder / "store");
    auto add = [](const std::string& name) {
        CXmlDoc req, reply;
        req.SetDoc("<protocol><item><name>" + name + "</name></item></protocol>");
        CPublicMailboxList(&req, &reply).AddMailbox();
        reply.ResetPos();
        return reply.FindElem("protocol") && reply.FindChildElem("result") ? reply.GetChildData() : "";
    };
    EXPECT_EQ(add("First"), "success");
    EXPECT_NE(Read("pubmbox.cfg").find("<name>First</name>"), std::string::npos);

    Write("pubmbox.cfg", "not a store file");
    EXPECT_EQ(add("Second"), "failure");
    EXPECT_EQ(Read("pubmbox.cfg"), "not a store file");
}
