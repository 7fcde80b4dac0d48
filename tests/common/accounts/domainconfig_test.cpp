#include "common/accounts/domainconfig.h"

#include "storefixture.h"

namespace {

class DomainConfigTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        Write("domain.cfg", Lines({"<database>", "<domain/>", "<domainalias/>", "</database>"}));
    }
    static DomainRecord Domain(const std::string& name, int type = 0) {
        DomainRecord rec;
        rec.domain = name;
        rec.type = type;
        return rec;
    }
    static DomainAliasRecord Alias(const std::string& alias, const std::string& real) {
        return DomainAliasRecord{alias, real};
    }
};

TEST_F(DomainConfigTest, MissingFileAnswersEmptyAndRefusesChanges) {
    std::filesystem::remove(m_folder / "domain.cfg");
    CDomainConfig store;
    DomainRecord rec;
    EXPECT_FALSE(store.DomainExists("a.com"));
    EXPECT_FALSE(store.GetDomain("a.com", rec));
    EXPECT_EQ("", store.GetPrimaryDomain());
    EXPECT_EQ(0, store.GetDomainCount());
    std::string markup = "x";
    EXPECT_FALSE(store.ListDomains(markup));
    EXPECT_FALSE(store.AddDomain(Domain("a.com")));
    EXPECT_FALSE(store.AddDomainAlias(Alias("b.com", "a.com")));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "domain.cfg"));
}

TEST_F(DomainConfigTest, FirstDomainBecomesPrimaryAndOnlyOnePrimaryIsAllowed) {
    CDomainConfig store;
    ASSERT_TRUE(store.AddDomain(Domain("Main.com", 0)));
    EXPECT_EQ("Main.com", GetPrimaryDomain());
    EXPECT_EQ("Main.com", store.GetPrimaryDomain());
    EXPECT_NE(std::string::npos, Read("domain.cfg").find("<domain>Main.com</domain>\r\n<type>1</type>\r\n"));

    EXPECT_FALSE(store.AddDomain(Domain("second.com", 1)));
    ASSERT_TRUE(store.AddDomain(Domain("second.com", 0)));
    EXPECT_NE(std::string::npos,
              Read("domain.cfg").find("<domain>second.com</domain>\r\n<type>0</type>\r\n"));
    EXPECT_FALSE(store.AddDomain(Domain("SECOND.com")));
    EXPECT_EQ(2, CDomainConfig().GetDomainCount());

    // A new store object in this process sees the change through the shared copy.
    DomainRecord rec;
    ASSERT_TRUE(CDomainConfig().GetDomain("MAIN.COM", rec));
    EXPECT_EQ("Main.com", rec.domain);
    EXPECT_EQ(1, rec.type);
}

TEST_F(DomainConfigTest, FailedSaveLeavesPrimaryDomainNameUnset) {
    CDomainConfig store; // holds the empty store in the shared copy
    // A folder in place of the file: the store still has its copy, but cannot be written.
    std::filesystem::remove(m_folder / "domain.cfg");
    std::filesystem::create_directory(m_folder / "domain.cfg");
    EXPECT_FALSE(store.AddDomain(Domain("main.com")));
    EXPECT_EQ("", GetPrimaryDomain());
}

TEST_F(DomainConfigTest, UnsafeNamesAreRefused) {
    CDomainConfig store;
    ASSERT_TRUE(store.AddDomain(Domain("main.com")));
    for (const char* name : {"", "a/b.com", "a\\b.com", "..", ".hidden.com", "bad\tname.com", "x\nb.com"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store.AddDomain(Domain(name)));
        EXPECT_FALSE(store.AddDomainAlias(Alias(name, "main.com")));
        DomainRecord renamed = Domain(name);
        EXPECT_FALSE(store.ModifyDomain(renamed, true));
    }
    EXPECT_EQ(1, store.GetDomainCount());
    EXPECT_TRUE(store.DomainExists("main.com"));
}

TEST_F(DomainConfigTest, DomainsAndAliasesShareOneNameSpace) {
    CDomainConfig store;
    ASSERT_TRUE(store.AddDomain(Domain("main.com")));
    ASSERT_TRUE(store.AddDomainAlias(Alias("alias.com", "main.com")));
    EXPECT_FALSE(store.AddDomain(Domain("ALIAS.com")));
    EXPECT_FALSE(store.AddDomainAlias(Alias("Main.COM", "x.com")));
    EXPECT_FALSE(store.AddDomainAlias(Alias("alias.com", "main.com")));

    // An alias may point to a domain that does not exist; it then resolves to nothing.
    ASSERT_TRUE(store.AddDomainAlias(Alias("orphan.com", "missing.com")));
    DomainRecord rec;
    EXPECT_FALSE(store.GetDomainByAlias("orphan.com", rec));
    ASSERT_TRUE(store.GetDomainByAlias("ALIAS.COM", rec));
    EXPECT_EQ("main.com", rec.domain);

    std::vector<std::string> aliases;
    ASSERT_TRUE(store.GetAliasesOfDomain("MAIN.com", aliases));
    EXPECT_EQ(std::vector<std::string>{"alias.com"}, aliases);
    std::vector<DomainAliasRecord> all;
    ASSERT_TRUE(store.GetAllDomainAliases(all));
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("orphan.com", all[1].aliasdomain);
    EXPECT_EQ("missing.com", all[1].realdomain);
}

TEST_F(DomainConfigTest, ItemsAreReadByKeyWithWidthsAndLooseNumbers) {
    std::string longText(200, 'd');
    std::string longName(70, 'n');
    Write("domain.cfg", Lines({"<database>",
                               "<domain>",
                               "<item>",
                               "<domain>read.com</domain>",
                               "<DESCRIPTION>desc</DESCRIPTION>",
                               "<mailboxtotal>12abc</mailboxtotal>",
                               "<mailboxstorage>letters</mailboxstorage>",
                               "<usedmailboxstorage>6000000000</usedmailboxstorage>",
                               "<unknown>x</unknown>",
                               "</item>",
                               "<item>",
                               "<Domain>capital.com</Domain>",
                               "</item>",
                               "<item>",
                               ("<domain>" + longName + "</domain>").c_str(),
                               ("<description>" + longText + "</description>").c_str(),
                               "<type>1</type>",
                               "</item>",
                               "</domain>",
                               "<domainalias/>",
                               "</database>"}));
    CDomainConfig store;
    DomainRecord rec;
    ASSERT_TRUE(store.GetDomain("READ.com", rec));
    EXPECT_EQ("desc", rec.description);
    EXPECT_EQ(12, rec.mailboxtotal);
    EXPECT_EQ(0, rec.mailboxstorage);
    EXPECT_EQ(6000000000LL, rec.usedmailboxstorage); // beyond 32 bits without overflow
    EXPECT_EQ(0, rec.type);

    EXPECT_FALSE(store.DomainExists("capital.com")); // the name key's tag is matched exactly

    std::vector<DomainRecord> all;
    ASSERT_TRUE(store.GetAllDomains(all));
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(longName.substr(0, 64), all[2].domain);
    EXPECT_EQ(longText.substr(0, 128), all[2].description);
    EXPECT_EQ(longName.substr(0, 64), store.GetPrimaryDomain());
}

TEST_F(DomainConfigTest, PrimaryDomainIsTheFirstItemOfTypeOne) {
    const struct {
        const char* types[2];
        const char* primary;
    } cases[] = {{{"0", "0"}, ""}, {{"1", "1"}, "a.com"}, {{"0", "1"}, "b.com"}, {{"", "1 "}, "b.com"}};
    for (const auto& c : cases) {
        Write(
            "domain.cfg",
            Lines(
                {"<database>", "<domain>",
                 ("<item><domain>a.com</domain><type>" + std::string(c.types[0]) + "</type></item>").c_str(),
                 ("<item><domain>b.com</domain><type>" + std::string(c.types[1]) + "</type></item>").c_str(),
                 "</domain>", "<domainalias/>", "</database>"}));
        CDomainConfig store;
        store.Load(true);
        EXPECT_EQ(c.primary, store.GetPrimaryDomain()) << c.types[0] << "," << c.types[1];
    }
}

TEST_F(DomainConfigTest, ModifyKeepsNameAndTypeAndAddsOnlyNewerKeys) {
    Write("domain.cfg",
          Lines({"<database>", "<domain>", "<item>", "<domain>old.com</domain>", "<type>1</type>",
                 "<mailboxtotal>5</mailboxtotal>", "</item>", "</domain>", "<domainalias/>", "</database>"}));
    CDomainConfig store;
    DomainRecord rec = Domain("OLD.com", 0);
    rec.mailboxtotal = 9;
    rec.usedmailboxstorage = 5000000000LL;
    rec.description = "a <b> & c";
    ASSERT_TRUE(store.ModifyDomain(rec, false));

    std::string text = Read("domain.cfg");
    EXPECT_NE(std::string::npos,
              text.find("<domain>old.com</domain>\r\n<type>1</type>\r\n<mailboxtotal>9</mailboxtotal>"));
    EXPECT_NE(std::string::npos, text.find("<usedmailboxstorage>5000000000</usedmailboxstorage>"));
    EXPECT_EQ(std::string::npos, text.find("<description>"));
    EXPECT_NE(std::string::npos, text.find("<pwdencrypt>0</pwdencrypt>"));
    EXPECT_LT(text.find("<pwdencrypt>"), text.find("<sendsms>"));

    EXPECT_FALSE(store.ModifyDomain(Domain("none.com"), false));
}

TEST_F(DomainConfigTest, RenamingThePrimaryDomainMovesExactlySpelledAliases) {
    CDomainConfig store;
    ASSERT_TRUE(store.AddDomain(Domain("main.com")));
    ASSERT_TRUE(store.AddDomain(Domain("other.com")));
    ASSERT_TRUE(store.AddDomainAlias(Alias("exact.com", "main.com")));
    ASSERT_TRUE(store.AddDomainAlias(Alias("upper.com", "MAIN.com")));

    EXPECT_FALSE(store.ModifyDomain(Domain("other.com"), true));
    EXPECT_FALSE(store.ModifyDomain(Domain("exact.com"), true));
    ASSERT_TRUE(store.ModifyDomain(Domain("new.com"), true));

    CDomainConfig fresh;
    EXPECT_EQ("new.com", fresh.GetPrimaryDomain());
    EXPECT_FALSE(fresh.DomainExists("main.com"));
    DomainAliasRecord alias;
    ASSERT_TRUE(fresh.GetDomainAlias("exact.com", alias));
    EXPECT_EQ("new.com", alias.realdomain);
    ASSERT_TRUE(fresh.GetDomainAlias("upper.com", alias));
    EXPECT_EQ("MAIN.com", alias.realdomain);
}

TEST_F(DomainConfigTest, AnNtDomainBelongsToOneMailDomain) {
    CDomainConfig store;
    DomainRecord a = Domain("a.com");
    a.ntauthdomain = "CORP";
    ASSERT_TRUE(store.AddDomain(a));
    DomainRecord b = Domain("b.com");
    b.ntauthdomain = "corp";
    EXPECT_FALSE(store.AddDomain(b));
    b.ntauthdomain = "";
    ASSERT_TRUE(store.AddDomain(b));

    EXPECT_TRUE(store.NtDomainExists("corp"));
    EXPECT_TRUE(store.NtDomainExists("")); // b.com has none
    DomainRecord found;
    ASSERT_TRUE(store.GetDomainByNtDomain("Corp", found));
    EXPECT_EQ("a.com", found.domain);

    b.ntauthdomain = "CORP";
    EXPECT_FALSE(store.ModifyDomain(b, false));
    a.mailboxtotal = 3;
    EXPECT_FALSE(store.ModifyDomains({a, b})); // one bad record refuses the whole batch
    ASSERT_TRUE(CDomainConfig().GetDomain("a.com", found));
    EXPECT_EQ(0, found.mailboxtotal);

    a.usedmailboxtotal = 7;
    b.ntauthdomain = "";
    b.usedmailboxtotal = 8;
    ASSERT_TRUE(store.ModifyDomains({b, a, Domain("missing.com")}));
    ASSERT_TRUE(CDomainConfig().GetDomain("b.com", found));
    EXPECT_EQ(8, found.usedmailboxtotal);
    EXPECT_FALSE(store.ModifyDomains({Domain("missing.com")}));
}

TEST_F(DomainConfigTest, DeleteRemovesTheDomainWithItsAliasesButNeverThePrimary) {
    CDomainConfig store;
    ASSERT_TRUE(store.AddDomain(Domain("main.com")));
    ASSERT_TRUE(store.AddDomain(Domain("gone.com")));
    ASSERT_TRUE(store.AddDomainAlias(Alias("g1.com", "gone.com")));
    ASSERT_TRUE(store.AddDomainAlias(Alias("g2.com", "GONE.com")));
    ASSERT_TRUE(store.AddDomainAlias(Alias("m.com", "main.com")));

    EXPECT_FALSE(store.DeleteDomain("MAIN.com"));
    ASSERT_TRUE(store.DeleteDomain("gone.com"));
    EXPECT_FALSE(store.DeleteDomain("gone.com"));

    CDomainConfig fresh;
    EXPECT_FALSE(fresh.DomainExists("gone.com"));
    EXPECT_FALSE(fresh.DomainAliasExists("g1.com"));
    EXPECT_FALSE(fresh.DomainAliasExists("g2.com"));
    EXPECT_TRUE(fresh.DomainAliasExists("m.com"));
    EXPECT_TRUE(fresh.DeleteDomainAlias("m.com", true));
    EXPECT_FALSE(CDomainConfig().DomainAliasExists("m.com"));
}

TEST_F(DomainConfigTest, ADomainWithAccountsOrGroupsIsNotEmpty) {
    const std::string users =
        Lines({"<database>", "<user>", "<item><name>u</name><domain>users.com</domain></item>", "</user>",
               "<useralias>", "<item><aliasname>a</aliasname><domain>aliases.com</domain></item>",
               "</useralias>", "</database>"});
    Write("userauth.cfg", users);
    Write("mailgroup.cfg",
          Lines({"<database>", "<group>", "<item><name>g</name><domain>groups.com</domain></item>",
                 "</group>", "</database>"}));
    CDomainConfig store;
    EXPECT_FALSE(store.IsDomainEmpty(""));
    EXPECT_FALSE(store.IsDomainEmpty("USERS.com"));
    EXPECT_FALSE(store.IsDomainEmpty("aliases.com"));
    EXPECT_FALSE(store.IsDomainEmpty("groups.com"));
    EXPECT_TRUE(store.IsDomainEmpty("free.com"));

    Write("mailgroup.cfg", Lines({"<database>", "</database>"}));
    EXPECT_TRUE(CDomainConfig().IsDomainEmpty("free.com")); // no group table: nothing in it
    Write("mailgroup.cfg", "<other/>\r\n");
    EXPECT_FALSE(CDomainConfig().IsDomainEmpty("free.com")); // a group store without its root
}

TEST_F(DomainConfigTest, ListsGiveTheStoredMarkup) {
    CDomainConfig store;
    ASSERT_TRUE(store.AddDomainAlias(Alias("x.com", "y.com")));
    std::string markup;
    ASSERT_TRUE(store.ListDomainAliases(markup));
    EXPECT_EQ(Lines({"<domainalias>", "<item>", "<aliasdomain>x.com</aliasdomain>",
                     "<realdomain>y.com</realdomain>", "</item>", "</domainalias>"}),
              markup);
    ASSERT_TRUE(store.ListDomains(markup));
    EXPECT_EQ("<domain/>\r\n", markup);
}

} // namespace
