#include "common/accounts/mailgroupconfig.h"

#include <thread>

#include "tests/common/accounts/storefixture.h"

namespace {

class MailGroupTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        SetPrimaryDomain("example.com");
        Write("mailgroup.cfg",
              Lines({"<database>", "<group>", "<item>", "<name>sales</name>", "<domain></domain>"}) +
                  "<description>" + std::string(140, 'd') + "</description>\r\n" +
                  Lines({"<memberlist>ann;bob@other.org</memberlist>", "<sendmailright>2</sendmailright>",
                         "<sendmailmember>ann</sendmailmember>", "<managerlist>bob@other.org</managerlist>",
                         "<visibleright>5</visibleright>", "<sendervisible>1</sendervisible>", "</item>",
                         "<item>", "<name>dev</name>", "<domain>other.org</domain>",
                         "<memberlist>Bob@Other.org</memberlist>", "</item>", "<item>", "<name>legacy</name>",
                         "<description>old</description>", "<memberlist></memberlist>", "</item>", "</group>",
                         "</database>"}));
        Write("userauth.cfg", Lines({
                                  "<database>",
                                  "<user>",
                                  "<item>",
                                  "<name>ann</name>",
                                  "<domain></domain>",
                                  "</item>",
                                  "</user>",
                                  "<useralias>",
                                  "<item>",
                                  "<aliasname>info</aliasname>",
                                  "<domain>other.org</domain>",
                                  "</item>",
                                  "</useralias>",
                                  "</database>",
                              }));
    }
};

TEST_F(MailGroupTest, LookupFollowsThePrimaryDomainRules) {
    struct Case {
        const char* name;
        const char* domain;
        bool found;
    } cases[] = {
        {"sales", "", true},
        {"SALES", "EXAMPLE.COM", true},
        {"sales", "other.org", false},
        {"dev", "Other.Org", true},
        {"dev", "", false},
        {"dev", "example.com", false},
        {"legacy", "", false}, // no domain child at all: matches only an empty wanted domain
        {"nobody", "", false},
    };
    CMailGroupConfig groups;
    for (const Case& c : cases)
        EXPECT_EQ(groups.GroupExists(c.name, c.domain), c.found) << c.name << "@" << c.domain;

    EXPECT_TRUE(groups.GroupExistsByAddress("sales"));
    EXPECT_TRUE(groups.GroupExistsByAddress("Sales@Example.COM"));
    EXPECT_TRUE(groups.GroupExistsByAddress("dev@OTHER.org"));
    EXPECT_FALSE(groups.GroupExistsByAddress("dev"));
}

TEST_F(MailGroupTest, GetGroupFillsTheRecord) {
    CMailGroupConfig groups;
    MailGroupRecord group;
    ASSERT_TRUE(groups.GetGroupByAddress("SALES", group));
    EXPECT_EQ(group.name, "sales");
    EXPECT_EQ(group.domain, "example.com");
    EXPECT_EQ(group.description, std::string(128, 'd'));
    EXPECT_EQ(group.memberlist, "ann;bob@other.org");
    EXPECT_EQ(group.sendmailright, 2);
    EXPECT_EQ(group.sendmailmember, "ann");
    EXPECT_EQ(group.managerlist, "bob@other.org");
    EXPECT_EQ(group.visibleright, 5);
    EXPECT_EQ(group.sendervisible, 1);

    MailGroupRecord untouched;
    untouched.name = "keep";
    EXPECT_FALSE(groups.GetGroup("missing", "", untouched));
    EXPECT_EQ(untouched.name, "keep");
}

TEST_F(MailGroupTest, AddGroupRefusals) {
    const std::string longName(65, 'g');
    struct Case {
        const char* name;
        const char* domain;
        int result;
    } cases[] = {
        {"", "", CMailGroupConfig::AddFailed},
        {"dev@other.org", "", CMailGroupConfig::AddFailed},
        {longName.c_str(), "", CMailGroupConfig::AddFailed},
        {"../etc", "", CMailGroupConfig::AddFailed},
        {"a/b", "", CMailGroupConfig::AddFailed},
        {"ok", "../x", CMailGroupConfig::AddFailed},
        {"SALES", "example.com", CMailGroupConfig::AddGroupExists},
        {"ann", "", CMailGroupConfig::AddUserExists},
        {"Ann", "EXAMPLE.com", CMailGroupConfig::AddUserExists},
        {"info", "other.org", CMailGroupConfig::AddAliasExists},
    };
    const std::string before = Read("mailgroup.cfg");
    for (const Case& c : cases) {
        MailGroupRecord record;
        record.name = c.name;
        record.domain = c.domain;
        EXPECT_EQ(CMailGroupConfig().AddGroup(record), c.result) << c.name;
    }
    EXPECT_EQ(Read("mailgroup.cfg"), before);
}

TEST_F(MailGroupTest, AddGroupInThePrimaryDomainStoresAnEmptyDomain) {
    MailGroupRecord record;
    record.name = "support";
    record.domain = "Example.Com";
    record.description = "a<b&c";
    record.memberlist = "ann";
    record.sendmailright = 1;
    record.visibleright = 3;
    EXPECT_EQ(CMailGroupConfig().AddGroup(record), CMailGroupConfig::AddOk);

    const std::string text = Read("mailgroup.cfg");
    EXPECT_NE(text.find(Lines({"</item>", "<item>", "<name>support</name>", "<domain/>",
                               "<description>a&lt;b&amp;c</description>", "<memberlist>ann</memberlist>",
                               "<sendmailright>1</sendmailright>", "<sendmailmember/>", "<managerlist/>",
                               "<visibleright>3</visibleright>", "<sendervisible>0</sendervisible>",
                               "</item>", "</group>"})),
              std::string::npos)
        << text;
    MailGroupRecord back;
    ASSERT_TRUE(CMailGroupConfig().GetGroup("support", "", back));
    EXPECT_EQ(back.description, "a<b&c");
    EXPECT_EQ(back.domain, "example.com");
}

TEST_F(MailGroupTest, AddGroupNeedsTheTable) {
    Write("mailgroup.cfg", Lines({"<database>", "</database>"}));
    MailGroupRecord record;
    record.name = "x";
    EXPECT_EQ(CMailGroupConfig().AddGroup(record), CMailGroupConfig::AddFailed);
}

TEST_F(MailGroupTest, ModifyAddsTheNewerKeysAndKeepsNameAndDomain) {
    MailGroupRecord record;
    record.name = "LEGACY";
    record.domain = "";
    ASSERT_FALSE(CMailGroupConfig().ModifyGroup(record)); // no domain child: not the primary domain's

    Write("mailgroup.cfg",
          Lines({"<database>", "<group>", "<item>", "<name>legacy</name>", "<domain></domain>",
                 "<description>old</description>", "</item>", "</group>", "</database>"}));
    record.description = "new";
    record.memberlist = "x"; // the item has no memberlist: not added
    record.managerlist = "boss";
    record.visibleright = 6;
    record.sendervisible = 1;
    ASSERT_TRUE(CMailGroupConfig().ModifyGroup(record));
    EXPECT_EQ(Read("mailgroup.cfg"),
              Lines({"<database>", "<group>", "<item>", "<name>legacy</name>", "<domain></domain>",
                     "<description>new</description>", "<managerlist>boss</managerlist>",
                     "<visibleright>6</visibleright>", "<sendervisible>1</sendervisible>", "</item>",
                     "</group>", "</database>"}));
}

TEST_F(MailGroupTest, DeleteGroup) {
    EXPECT_FALSE(CMailGroupConfig().DeleteGroup("dev", ""));
    EXPECT_TRUE(CMailGroupConfig().DeleteGroup("DEV", "other.org"));
    CMailGroupConfig groups;
    EXPECT_FALSE(groups.GroupExists("dev", "other.org"));
    EXPECT_TRUE(groups.GroupExists("sales", ""));
}

TEST_F(MailGroupTest, MembersOfAPrimaryGroupAreChangedWithAnEmptyDomain) {
    EXPECT_FALSE(CMailGroupConfig().AddGroupMember("sales", "example.com", "carl"));
    EXPECT_TRUE(CMailGroupConfig().AddGroupMember("Sales", "", "carl"));
    EXPECT_FALSE(CMailGroupConfig().AddGroupMember("sales", "", "CARL"));
    EXPECT_TRUE(CMailGroupConfig().AddGroupMember("dev", "OTHER.ORG", "ann"));
    EXPECT_FALSE(CMailGroupConfig().AddGroupMember("nosuch", "", "ann"));

    MailGroupRecord group;
    ASSERT_TRUE(CMailGroupConfig().GetGroup("sales", "", group));
    EXPECT_EQ(group.memberlist, "ann;bob@other.org;carl");

    EXPECT_TRUE(CMailGroupConfig().DeleteGroupMember("sales", "", "BOB@other.org"));
    EXPECT_FALSE(CMailGroupConfig().DeleteGroupMember("sales", "", "bob@other.org"));
    ASSERT_TRUE(CMailGroupConfig().GetGroup("sales", "", group));
    EXPECT_EQ(group.memberlist, "ann;carl");
}

TEST_F(MailGroupTest, RemoveFromAllGroups) {
    EXPECT_FALSE(CMailGroupConfig().RemoveFromAllGroups(""));

    // Nothing to remove: true, and the file is not written.
    std::filesystem::remove(m_folder / "mailgroup.cfg.bak");
    EXPECT_TRUE(CMailGroupConfig().RemoveFromAllGroups("nobody@nowhere"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "mailgroup.cfg.bak"));

    EXPECT_TRUE(CMailGroupConfig().RemoveFromAllGroups("bob@other.org"));
    CMailGroupConfig groups;
    MailGroupRecord sales, dev;
    ASSERT_TRUE(groups.GetGroup("sales", "", sales));
    ASSERT_TRUE(groups.GetGroup("dev", "other.org", dev));
    EXPECT_EQ(sales.memberlist, "ann");
    EXPECT_EQ(sales.managerlist, "");
    EXPECT_EQ(sales.sendmailmember, "ann");
    EXPECT_EQ(dev.memberlist, "");
}

TEST(MailGroupListTest, ListEntries) {
    struct Case {
        const char* list;
        const char* address;
        bool result;
        const char* after;
    } adds[] = {
        {"", "a", true, "a"},      {"a", "b", true, "a;b"}, {"a;B", "b", false, "a;B"},
        {"a;", "b", true, "a;;b"}, {"a", "", false, "a"},
    };
    for (const Case& c : adds) {
        std::string list = c.list;
        EXPECT_EQ(CMailGroupConfig::AddListEntry(c.address, list), c.result) << c.list << " + " << c.address;
        EXPECT_EQ(list, c.after);
    }
    Case removes[] = {
        {"a;b", "B", true, "a"},     {"a;b", "A", true, "b"},      {"a", "A", true, ""},
        {"a;b;c", "b", true, "a;c"}, {"a;b;a", "a", true, "b;a"},  {"a;b", "c", false, "a;b"},
        {"", "a", false, ""},        {"ab;b", "a", false, "ab;b"},
    };
    for (const Case& c : removes) {
        std::string list = c.list;
        EXPECT_EQ(CMailGroupConfig::RemoveListEntry(c.address, list), c.result)
            << c.list << " - " << c.address;
        EXPECT_EQ(list, c.after);
    }
}

TEST_F(MailGroupTest, ConcurrentAddsKeepEveryGroup) {
    auto add = [](const std::string& prefix) {
        for (int i = 0; i < 40; ++i) {
            MailGroupRecord record;
            record.name = prefix + std::to_string(i);
            EXPECT_EQ(CMailGroupConfig().AddGroup(record), CMailGroupConfig::AddOk);
        }
    };
    std::thread a(add, "a"), b(add, "b");
    a.join();
    b.join();
    CMailGroupConfig groups;
    groups.Load(true);
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(groups.GroupExists("a" + std::to_string(i), ""));
        EXPECT_TRUE(groups.GroupExists("b" + std::to_string(i), ""));
    }
}

} // namespace
