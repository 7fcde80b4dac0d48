// The group's address lists: what the pages make of the stored text and write back, and the
// member file's lines.
#include <gtest/gtest.h>

#include "admin/domains/groupentries.h"

namespace {

UserItem Account(const std::string& name, const std::string& domain, const std::string& fullname = {}) {
    UserItem item;
    item.name = name;
    item.domain = domain;
    item.fullname = fullname;
    return item;
}

TEST(GroupEntries, SameAddressComparesNamesExactlyAndDomainsWithThePrimaryForEmpty) {
    struct Case {
        const char *name1, *domain1, *name2, *domain2;
        bool same;
    } cases[] = {
        {"a", "", "a", "main.test", true},       {"a", "MAIN.test", "a", "", true},
        {"a", "b.com", "a", "B.COM", true},      {"a", "", "a", "", true},
        {"a", "b.com", "a", "", false},          {"A", "b.com", "a", "b.com", false},
        {"a", "main.test", "a", "b.com", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, SameAddress(c.name1, c.domain1, c.name2, c.domain2, "main.test"))
            << c.name1 << "@" << c.domain1 << " / " << c.name2 << "@" << c.domain2;
}

TEST(GroupEntries, StoredListsReadIntoEntriesAndWriteBackUnchanged) {
    const std::vector<UserItem> accounts = {Account("alice", "", "Alice A"),
                                            Account("carol", "b.com", "Carol")};
    for (const std::string text :
         {"", "alice;ext@other.org", "alice;;carol@b.com", "alice;", ";", "x@main.test.org;bob"}) {
        const GroupEntries entries = ReadAddressList(text, accounts, "main.test");
        EXPECT_EQ(text, WriteAddressList(entries, "main.test")) << text;
    }
    const GroupEntries entries = ReadAddressList("alice;ext@other.org;;carol@b.com", accounts, "main.test");
    ASSERT_EQ(4u, entries.size());
    EXPECT_EQ("Alice A", entries[0].fullname); // the account's record
    EXPECT_EQ("ext", entries[1].name);
    EXPECT_EQ("other.org", entries[1].domain);
    EXPECT_TRUE(entries[1].fullname.empty());
    EXPECT_TRUE(entries[2].name.empty());
    EXPECT_EQ("Carol", entries[3].fullname);
    // An account of the primary domain with its domain filled in is written by its name alone.
    EXPECT_EQ("bob;dan@b.com",
              WriteAddressList({Account("bob", "Main.Test"), Account("dan", "b.com")}, "main.test"));
}

TEST(GroupEntries, TypedAddressesAreCutToTheEntryCapacity) {
    const QString longName(70, QLatin1Char('n'));
    const UserItem entry = EntryOfAddress(longName + "@x@y.org");
    EXPECT_EQ(std::string(64, 'n'), entry.name);
    EXPECT_EQ("x@y.org", entry.domain);
}

TEST(GroupEntries, MemberFileLinesAndTheirAddresses) {
    const GroupEntries entries = {Account("alice", ""), Account("x,y", "b.com"), Account("bob", "c.org")};
    const QString text = MemberFileText(entries, "main.test");
    EXPECT_EQ("alice@main.test\r\n\"x,y@b.com\"\r\nbob@c.org\r\n", text);
    // Read back with the separator it was written with, and with another one.
    EXPECT_EQ((QStringList{"alice@main.test", "x,y@b.com", "bob@c.org"}),
              MemberFileAddresses(text, QLatin1Char('#'), QLatin1Char(',')));
    EXPECT_EQ((QStringList{"alice@main.test", "x,y@b.com", "bob@c.org"}),
              MemberFileAddresses(text, QLatin1Char('!'), QLatin1Char(';')));

    struct Case {
        const char* text;
        char comment, separator;
        QStringList addresses;
    } cases[] = {
        {"# heading\nAlice,alice@a.com\n\nbob@b.com\r\n", '#', ',', {"alice@a.com", "bob@b.com"}},
        {"one@a.com;two@b.com\n", '#', ';', {"two@b.com"}},          // only the last field
        {"name, blank@a.com\n", '#', ',', {" blank@a.com"}},         // nothing is trimmed
        {";comment;x@a.com\nname;y@a.com\n", ';', ';', {"y@a.com"}}, // ";" as comment and separator
        {"\"Doe, \"\"J\"\"\nline\",j@a.com\n#x,z@a.com\n", '#', ',', {"j@a.com"}},
        {"a^b@c.org\n", '#', '^', {"b@c.org"}},
        {"ab\"c,d@e.org\nf@g.org\n", '#', ',', {"d@e.org", "f@g.org"}}, // a quote inside a field
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.addresses, MemberFileAddresses(QString::fromUtf8(c.text), QLatin1Char(c.comment),
                                                   QLatin1Char(c.separator)))
            << c.text;
}

} // namespace
