#include "common/accounts/userinfo.h"

#include <ctime>
#include <memory>
#include <thread>

#include "common/digests.h"
#include "tests/common/accounts/storefixture.h"

namespace fs = std::filesystem;

namespace {

class UserInfoTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        fs::create_directories(m_folder / "ann");
    }
    void WriteInfo(std::initializer_list<const char*> lines) { Write("ann/userinfo.dat", Lines(lines)); }
    std::string ReadInfo() { return Read("ann/userinfo.dat"); }
    fs::path Box() const { return m_folder / "ann"; }
};

TEST_F(UserInfoTest, Pop3AccountsAndTheirErrors) {
    const std::string secret = EncodeBase64("p@ss");
    Write("ann/userinfo.dat",
          Lines({"<database>", "<pop3mail>", "<item>", "<enable>1</enable>", "<host>pop.example.com</host>",
                 "<port>995</port>", "<usessl>1</usessl>", "<username>ann</username>"}) +
              "<password>{base64}" + secret + "</password>\r\n" +
              Lines({"<mailfolder>Ext</mailfolder>", "<savecopy>1</savecopy>", "<lasterror>0</lasterror>",
                     "</item>", "<item>", "<host>pop.example.com</host>", "<username>bob</username>",
                     "<password>plain</password>", "</item>", "<item>", "<host>other</host>",
                     "<username>ann</username>", "<lasterror>7</lasterror>", "</item>", "</pop3mail>",
                     "</database>"}));
    CUserInfoFile info(Box());
    std::vector<UserPop3Account> accounts;
    ASSERT_TRUE(info.GetPop3Accounts(accounts));
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].password, "p@ss");
    EXPECT_EQ(accounts[0].port, 995);
    EXPECT_EQ(accounts[0].usessl, 1);
    EXPECT_EQ(accounts[0].savecopy, 1);
    EXPECT_EQ(accounts[0].mailfolder, "Ext");
    EXPECT_EQ(accounts[1].password, "plain");
    EXPECT_EQ(accounts[1].lasterror, 0);

    // Same host, different users: each item gets its own code; an item with
    // no matching account keeps its old one; a missing lasterror is added.
    std::vector<UserPop3Account> done = {accounts[1], accounts[0]};
    done[0].lasterror = 3;
    done[1].lasterror = 5;
    ASSERT_TRUE(info.SetPop3AccountError(done));
    CUserInfoFile again(Box());
    ASSERT_TRUE(again.GetPop3Accounts(accounts));
    EXPECT_EQ(accounts[0].lasterror, 5);
    EXPECT_EQ(accounts[1].lasterror, 3);
    EXPECT_EQ(accounts[2].lasterror, 7);
}

TEST_F(UserInfoTest, Pop3MessageIds) {
    WriteInfo({"<database>", "<pop3mail>", "<item>", "<host>Pop</host>", "<username>ann</username>",
               "<messageid>a1</messageid>", "<messageid>a2</messageid>", "</item>", "<item>",
               "<host>pop</host>", "<username>ann</username>", "<messageid>b1</messageid>", "</item>",
               "</pop3mail>", "</database>"});
    CUserInfoFile info(Box());
    std::vector<std::string> ids;
    ASSERT_TRUE(info.GetPop3MessageIds("ann", "pop", ids));
    EXPECT_EQ(ids, std::vector<std::string>{"b1"});
    ASSERT_TRUE(info.GetPop3MessageIds("ann", "Pop", ids));
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_FALSE(info.GetPop3MessageIds("Ann", "Pop", ids));
    EXPECT_TRUE(ids.empty());

    EXPECT_FALSE(info.SetPop3MessageIds("nobody", "Pop", {"x"}));
    ASSERT_TRUE(info.SetPop3MessageIds("ann", "Pop", {"c1", "", "c2"}));
    CUserInfoFile again(Box());
    ASSERT_TRUE(again.GetPop3MessageIds("ann", "Pop", ids));
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2"}));
    ASSERT_TRUE(again.GetPop3MessageIds("ann", "pop", ids));
    EXPECT_EQ(ids, std::vector<std::string>{"b1"});
}

TEST_F(UserInfoTest, FilterRulesComeInOrderIdOrder) {
    WriteInfo({"<database>",
               "<filter>",
               "<item>",
               "<filtername>third</filtername>",
               "<orderid>3</orderid>",
               "</item>",
               "<item>",
               "<filtername>first</filtername>",
               "<orderid>1</orderid>",
               "<FilterContent>{BASE64}c3BhbQ==</FilterContent>",
               "<continue>1</continue>",
               "<action>2</action>",
               "</item>",
               "<item>",
               "<filtername>second</filtername>",
               "<orderid>2</orderid>",
               "<filtercontent>plain</filtercontent>",
               "</item>",
               "</filter>",
               "</database>"});
    std::vector<FilterRule> rules;
    ASSERT_TRUE(CUserInfoFile(Box()).GetFilterRules(rules));
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].filtername, "first");
    EXPECT_EQ(rules[0].filtercontent, "spam");
    EXPECT_EQ(rules[0].continue_, 1);
    EXPECT_EQ(rules[0].action, 2);
    EXPECT_EQ(rules[1].filtername, "second");
    EXPECT_EQ(rules[1].filtercontent, "plain");
    EXPECT_EQ(rules[2].filtername, "third");
}

TEST_F(UserInfoTest, AutoReply) {
    Write("ann/userinfo.dat", Lines({"<database>", "<autoreply>"}) + "<content>{BASE64}" +
                                  EncodeBase64(std::string(600, 'r')) + "</content>\r\n" +
                                  Lines({"<startdate>1700000000</startdate>", "<enddate>4102444800</enddate>",
                                         "</autoreply>", "</database>"}));
    std::string content;
    long long start = -1, end = -1;
    ASSERT_TRUE(CUserInfoFile(Box()).GetAutoReply(content, start, end));
    EXPECT_EQ(content, std::string(600, 'r'));
    EXPECT_EQ(start, 1700000000);
    EXPECT_EQ(end, 4102444800LL);
}

TEST_F(UserInfoTest, SmsSettingsAndCounters) {
    WriteInfo({"<database>", "<smssetup>", "<mobile>+4912345</mobile>", "<port>0</port>",
               "<pass>{Base64}c2VjcmV0</pass>", "<maximum>5</maximum>", "<allowlist>a@x;b@y</allowlist>",
               "</smssetup>", "</database>"});
    UserSmsSettings sms;
    ASSERT_TRUE(CUserInfoFile(Box()).GetSmsSettings(sms));
    EXPECT_EQ(sms.mobile, "+4912345");
    EXPECT_EQ(sms.port, 80);
    EXPECT_EQ(sms.pass, "secret");
    EXPECT_EQ(sms.maximum, 5);
    EXPECT_EQ(sms.allowlist, "a@x;b@y");

    // Without a count element the first notice stores 1, whatever the record says.
    sms.count = 9;
    ASSERT_TRUE(CUserInfoFile(Box()).SaveSmsCount(sms));
    ASSERT_TRUE(CUserInfoFile(Box()).GetSmsSettings(sms));
    EXPECT_EQ(sms.count, 1);
    sms.count = 4;
    ASSERT_TRUE(CUserInfoFile(Box()).SaveSmsCount(sms));
    ASSERT_TRUE(CUserInfoFile(Box()).GetSmsSettings(sms));
    EXPECT_EQ(sms.count, 4);

    const long long before = std::time(nullptr);
    ASSERT_TRUE(CUserInfoFile(Box()).ResetSmsCount());
    ASSERT_TRUE(CUserInfoFile(Box()).GetSmsSettings(sms));
    EXPECT_EQ(sms.count, 0);
    EXPECT_GE(sms.lasttime, before);

    WriteInfo({"<database>", "<smssetup>", "<mobile>1</mobile>", "</smssetup>", "</database>"});
    ASSERT_TRUE(CUserInfoFile(Box()).GetSmsSettings(sms));
    EXPECT_EQ(sms.port, 0);
}

TEST_F(UserInfoTest, SmsCountChangesKeepConcurrentChanges) {
    WriteInfo(
        {"<database>", "<smssetup>", "<mobile>1</mobile>", "<count>5</count>", "</smssetup>", "</database>"});
    // Objects that loaded the file earlier still count on its current state.
    std::vector<std::unique_ptr<CUserInfoFile>> early;
    for (int i = 0; i < 8; ++i)
        early.push_back(std::make_unique<CUserInfoFile>(Box()));
    std::vector<std::thread> threads;
    for (auto& info : early)
        threads.emplace_back([&info] { EXPECT_TRUE(info->IncrementSmsCount()); });
    for (auto& t : threads)
        t.join();
    UserSmsSettings sms;
    ASSERT_TRUE(CUserInfoFile(Box()).GetSmsSettings(sms));
    EXPECT_EQ(sms.count, 13);
    EXPECT_EQ(sms.mobile, "1");
    // A reset in between is not undone by an object loaded before it.
    CUserInfoFile stale(Box());
    ASSERT_TRUE(CUserInfoFile(Box()).ResetSmsCount());
    ASSERT_TRUE(stale.IncrementSmsCount());
    ASSERT_TRUE(CUserInfoFile(Box()).GetSmsSettings(sms));
    EXPECT_EQ(sms.count, 1);
}

TEST_F(UserInfoTest, MissingFilesAndSections) {
    // No file: empty results, nothing written.
    CUserInfoFile none(m_folder / "nobody");
    std::vector<UserPop3Account> accounts;
    UserSmsSettings sms;
    EXPECT_FALSE(none.GetPop3Accounts(accounts));
    EXPECT_FALSE(none.GetSmsSettings(sms));
    EXPECT_EQ(sms.port, 0);
    EXPECT_FALSE(none.ResetSmsCount());
    EXPECT_FALSE(fs::exists(m_folder / "nobody"));

    // A root without sections: true with empty results; the setters write nothing.
    WriteInfo({"<database>", "</database>"});
    CUserInfoFile empty(Box());
    std::vector<FilterRule> rules;
    EXPECT_TRUE(empty.GetPop3Accounts(accounts));
    EXPECT_TRUE(empty.GetFilterRules(rules));
    EXPECT_TRUE(empty.SetPop3AccountError(accounts));
    EXPECT_FALSE(empty.SaveSmsCount(sms));
    EXPECT_TRUE(accounts.empty() && rules.empty());
}

TEST_F(UserInfoTest, MailboxNamesStayInsideTheStore) {
    WriteInfo({"<database>", "<smssetup>", "<mobile>42</mobile>", "</smssetup>", "</database>"});
    UserSmsSettings sms;
    ASSERT_TRUE(CUserInfoFile(m_folder, "ann").GetSmsSettings(sms));
    EXPECT_EQ(sms.mobile, "42");
    EXPECT_EQ(CUserInfoFile(m_folder, "ann").Path(), m_folder / "ann" / "userinfo.dat");
    for (const char* bad : {"..", "../ann", "a/b", ""})
        EXPECT_TRUE(CUserInfoFile(m_folder / "x", bad).Path().empty()) << bad;
}

} // namespace
