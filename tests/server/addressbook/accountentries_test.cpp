// Account entries against a real slapd: what ldapsearch and binds see.
#include <ctime>

#include "common/accounts/userauthconfig.h"
#include "common/digests.h"
#include "directoryfixture.h"
#include "server/addressbook/accountentries.h"

namespace {

UserRecord PublicUser(const std::string& name, const std::string& domain = "") {
    UserRecord user;
    user.name = name;
    user.domain = domain;
    user.password = "{md5}" + std::string("5ebe2294ecd0e0f08eab7690d2a6ee69"); // "secret"
    user.fullname = "Ann Example";
    user.homephone = "555-1";
    user.office = "Room 7";
    user.publicinfo = 1;
    return user;
}

int Bind(const std::string& url, const std::string& dn, const std::string& password) {
    std::string output;
    return RunProgramWithOutput({"ldapwhoami", "-x", "-H", url, "-D", dn, "-w", password}, output);
}

} // namespace

TEST_F(DirectoryTest, PublicAccountIsAddedChangedAndRemoved) {
    StartDirectory();
    CLdapAddressBook book;
    EXPECT_EQ(book.ReadChangeMark(), "");

    UserRecord ann = PublicUser("ann");
    long long before = std::time(nullptr);
    PublishAccountEntry(ann);
    std::string entry = RootSearch("(uid=ann)");
    EXPECT_NE(entry.find("dn: uid=ann,o=zanthquorvel"), std::string::npos) << entry;
    EXPECT_NE(entry.find("mail: ann@example.test"), std::string::npos) << entry;
    EXPECT_NE(entry.find("sn: Ann Example"), std::string::npos) << entry;
    EXPECT_NE(entry.find("homePhone: 555-1"), std::string::npos) << entry;
    EXPECT_NE(entry.find("physicalDeliveryOfficeName: Room 7"), std::string::npos) << entry;
    EXPECT_GE(std::atoll(book.ReadChangeMark().c_str()), before);

    // The account binds with its own password; no one else reads its hash.
    EXPECT_EQ(Bind(url, "uid=ann,o=zanthquorvel", "secret"), 0);
    EXPECT_NE(Bind(url, "uid=ann,o=zanthquorvel", "wrong"), 0);
    EXPECT_NE(RootSearch("(uid=ann)", {"userPassword"}).find("userPassword"), std::string::npos);
    UserRecord bob = PublicUser("bob", "other.test");
    PublishAccountEntry(bob);
    std::string seenByAnn = Search("(uid=bob*)", {"*", "userPassword"}, "uid=ann,o=zanthquorvel", "secret");
    EXPECT_NE(seenByAnn.find("dn: uid=bob@other.test,o=zanthquorvel"), std::string::npos) << seenByAnn;
    EXPECT_NE(seenByAnn.find("mail: bob@other.test"), std::string::npos) << seenByAnn;
    EXPECT_EQ(seenByAnn.find("userPassword"), std::string::npos) << seenByAnn;
    std::string anonymous = Search("(objectClass=*)", {"*", "userPassword"});
    EXPECT_EQ(anonymous.find("userPassword"), std::string::npos) << anonymous;

    // A change replaces the values in place; an emptied field goes.
    ASSERT_TRUE(WriteFileText(folder / "ldap" / "data" / "last", "0", false));
    ann.fullname = "Ann Changed";
    ann.homephone.clear();
    ann.password = "{plain}" + EncodeBase64("new-pw");
    PublishAccountEntry(ann);
    entry = RootSearch("(uid=ann)");
    EXPECT_NE(entry.find("sn: Ann Changed"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("homePhone"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("Ann Example"), std::string::npos) << entry;
    EXPECT_GE(std::atoll(book.ReadChangeMark().c_str()), before);
    EXPECT_EQ(Bind(url, "uid=ann,o=zanthquorvel", "new-pw"), 0);

    // Made private it leaves the book; deleted it stays gone.
    ann.publicinfo = 0;
    PublishAccountEntry(ann);
    EXPECT_EQ(RootSearch("(uid=ann)"), "");
    RemoveAccountEntry("bob", "OTHER.test");
    EXPECT_EQ(RootSearch("(uid=bob@other.test)"), "");
    EXPECT_EQ(lastStatus, 0);
}

TEST_F(DirectoryTest, ModifyAddsAMissingEntryAndDeleteOfNothingFails) {
    StartDirectory("dc=mail,dc=example,dc=test");
    CLdapAddressBook book;
    UserRecord carl = PublicUser("carl", "example.TEST");
    carl.password.clear();
    EXPECT_TRUE(book.ModifyUserEntry(carl));
    std::string entry = RootSearch("(uid=carl)");
    EXPECT_NE(entry.find("dn: uid=carl,dc=mail,dc=example,dc=test"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("userPassword"), std::string::npos) << entry;
    EXPECT_FALSE(book.AddUserEntry(carl));
    EXPECT_TRUE(book.DeleteUserEntry("carl", ""));
    EXPECT_FALSE(book.DeleteUserEntry("carl", ""));
    EXPECT_FALSE(book.DeleteEntryByUid(""));
}

TEST_F(DirectoryTest, NothingHappensWhileTheDirectoryIsStopped) {
    StartDirectory();
    SetRunning(RunningFlag::LdapServer, false);
    PublishAccountEntry(PublicUser("ann"));
    SetRunning(RunningFlag::LdapServer, true);
    EXPECT_EQ(RootSearch("(uid=ann)").find("uid=ann"), std::string::npos);
    EXPECT_EQ(CLdapAddressBook().ReadChangeMark(), "");

    // A directory that died answers nothing: the check says so.
    EXPECT_TRUE(CLdapAddressBook().CheckDirectory());
    slapd.Stop(std::chrono::seconds(10));
    EXPECT_FALSE(CLdapAddressBook().CheckDirectory());
    CLdapAddressBook book;
    EXPECT_FALSE(book.ModifyUserEntry(PublicUser("ann")));
    EXPECT_EQ(book.ReadChangeMark(), "");
}

TEST(AddressBookSettings, ConnectsToLoopbackOrTheLocalSocket) {
    char pattern[] = "/tmp/zq-ab-XXXXXX";
    fs::path folder = ::mkdtemp(pattern);
    SetProgramFolder(folder);
    for (const auto& [bind, host] : {std::pair<const char*, const char*>{"127.0.0.5", "127.0.0.5"},
                                     {"0.0.0.0", "127.0.0.1"},
                                     {"", "127.0.0.1"}}) {
        ASSERT_TRUE(
            WriteFileText(folder / "service.cfg",
                          std::string("<database>\r\n<service>\r\n<ldap>\r\n<bindip>") + bind +
                              "</bindip>\r\n<port>4389</port>\r\n</ldap>\r\n</service>\r\n</database>\r\n",
                          false));
        CLdapAddressBook book;
        EXPECT_EQ(book.GetHost(), host) << bind;
        EXPECT_EQ(book.GetPort(), 4389);
        EXPECT_EQ(book.GetServerUrl().rfind("ldapi://%2Ftmp%2Fzq-ab-", 0), 0u) << book.GetServerUrl();
    }
    EXPECT_TRUE(fs::is_directory(folder / "ldap" / "data"));

    // A folder too deep for a socket name talks TCP to the configured address.
    fs::path deep = folder / std::string(120, 'd');
    fs::create_directories(deep);
    SetProgramFolder(deep);
    ASSERT_TRUE(
        WriteFileText(deep / "service.cfg",
                      "<database>\r\n<service>\r\n<ldap>\r\n<bindip>127.0.0.1</bindip>\r\n<port>4389</port>"
                      "\r\n</ldap>\r\n</service>\r\n</database>\r\n",
                      false));
    EXPECT_EQ(LdapSocketUrl(), "");
    EXPECT_EQ(CLdapAddressBook().GetServerUrl(), "ldap://127.0.0.1:4389/");
    fs::remove_all(folder);
}
