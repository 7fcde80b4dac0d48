#include "common/accounts/domainconfig.h"
#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/userauthconfig.h"
#include "server/queue/pass/queuesettings.h"
#include "server/queue/store/queuestatus.h"
#include "server/scheduler/syspop3collect.h"
#include "tests/server/scheduler/schedulerfixture.h"

namespace fs = std::filesystem;

namespace {

class CollectTest : public SchedulerTest {
  protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        Write("domain.cfg",
              "<database>\r\n<domain>\r\n"
              "<item>\r\n<domain>example.test</domain>\r\n<type>1</type>\r\n</item>\r\n"
              "<item>\r\n<domain>open.test</domain>\r\n<allowforward>1</allowforward>\r\n</item>\r\n"
              "</domain>\r\n<domainalias>\r\n<item>\r\n<aliasdomain>alias.test</aliasdomain>\r\n"
              "<realdomain>example.test</realdomain>\r\n</item>\r\n</domainalias>\r\n</database>\r\n");
        Write("userauth.cfg", "<database>\r\n<user>\r\n"
                              "<item>\r\n<name>ann</name>\r\n<domain></domain>\r\n</item>\r\n"
                              "<item>\r\n<name>bob</name>\r\n<domain></domain>\r\n</item>\r\n</user>\r\n"
                              "<useralias>\r\n<item>\r\n<aliasname>sales</aliasname>\r\n<domain></domain>\r\n"
                              "<realmailbox>ann</realmailbox>\r\n</item>\r\n</useralias>\r\n</database>\r\n");
        Write("mailgroup.cfg", "<database>\r\n<group>\r\n<item>\r\n<name>team</name>\r\n<domain></domain>\r\n"
                               "<memberlist>ann;bob</memberlist>\r\n</item>\r\n</group>\r\n</database>\r\n");
        LoadDeliverySettings();
    }

    std::vector<std::string> Choose(const Pop3CollectorAccount& account,
                                    const std::map<std::string, std::string>& values,
                                    const std::vector<std::string>& userFields = {}) {
        CDomainConfig domains;
        CUserAuthConfig users;
        CMailGroupConfig groups;
        LocalDirectory directory{"example.test", domains, users, groups};
        return ChooseCollectedRecipients(account, values, userFields, directory);
    }
    static Pop3CollectorAccount HeaderDelivery() {
        Pop3CollectorAccount account;
        account.deliverytype = 1;
        return account;
    }
};

using Rcpts = std::vector<std::string>;

TEST_F(CollectTest, FixedDeliveryTakesTheAccountsAddressWhateverTheHeaderSays) {
    Pop3CollectorAccount account;
    account.deliveryaddr = " ann@example.test ";
    EXPECT_EQ(Choose(account, {{"to", "bob@example.test"}}), Rcpts{"ann@example.test"});
}

TEST_F(CollectTest, HeaderDeliveryKeepsOnlyLocalRecipients) {
    Pop3CollectorAccount account = HeaderDelivery();
    const std::map<std::string, std::string> values = {
        {"to", "Ann <ann@example.test>, stranger@far.test, ghost@example.test"},
        {"cc", "sales@example.test; team@example.test"},
        {"delivered-to", "BOB@alias.test"},
        {"received", "from x by y for <anyone@open.test>; Mon, 1 Jan 2024"},
    };
    EXPECT_EQ(Choose(account, values), (Rcpts{"ann@example.test", "sales@example.test", "team@example.test",
                                              "BOB@example.test", "anyone@open.test"}))
        << "foreign and unknown addresses dropped, the alias domain rewritten, a forwarding domain unchecked";

    account.errordeal = 1;
    account.errordeliveryaddr = "postmaster@example.test";
    EXPECT_EQ(Choose(account, {{"to", "ann@example.test, ghost@example.test"}}),
              (Rcpts{"ann@example.test", "postmaster@example.test"}))
        << "an unknown local recipient brings in the error address";
    EXPECT_EQ(Choose(account, {{"to", "stranger@far.test"}}), Rcpts{"postmaster@example.test"});
    account.errordeal = 0;
    EXPECT_EQ(Choose(account, {{"to", "stranger@far.test"}}), Rcpts{});
}

TEST_F(CollectTest, FieldSelectionAndUserFields) {
    Pop3CollectorAccount account = HeaderDelivery();
    const std::map<std::string, std::string> values = {{"to", "ann@example.test"},
                                                       {"cc", "bob@example.test"},
                                                       {"x-envelope-to", "team@example.test"},
                                                       {"x-original-to", "sales@example.test"}};
    account.parsefield = "010000";
    EXPECT_EQ(Choose(account, values, {"x-original-to"}), Rcpts{"bob@example.test"});
    account.parsefield = "000011";
    EXPECT_EQ(Choose(account, values, {"x-original-to"}), (Rcpts{"team@example.test", "sales@example.test"}));
    account.parsefield = "";
    EXPECT_EQ(Choose(account, values, {"x-original-to"}),
              (Rcpts{"ann@example.test", "bob@example.test", "team@example.test"}))
        << "the default leaves out the user fields";
}

TEST_F(CollectTest, QueuedMessageSplitsAtTheHeaderAndRenamesDeliveredTo) {
    const std::string text = "Delivered-To: a@example.test\r\nSubject: x\r\nDelivered-To: b@example.test\r\n"
                             "\r\nbody line\r\n..stuffed\r\n.\r\n";
    std::string id;
    ASSERT_TRUE(QueueCollectedMessage(folder / "queue", text, "", {"ann@example.test", ""}, id));
    WaitForQueueIdle(10000);
    // Delivered at once; what the mailbox got shows how the entry was split.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "store" / "ann" / "INBOX"))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string stored = ReadFileText(files[0]);
    EXPECT_NE(stored.find("Delivered-Resent-To: a@example.test\r\nSubject: x\r\n"
                          "Delivered-Resent-To: b@example.test\r\n\r\nbody line\r\n..stuffed\r\n.\r\n"),
              std::string::npos)
        << stored;
    EXPECT_EQ(stored.find("Delivered-To: a@"), std::string::npos) << stored;
}

TEST_F(CollectTest, QueueEntryWithoutEmptyLineIsAllHeader) {
    // Offline: a remote recipient keeps the entry in the queue to be looked at.
    std::string id;
    ASSERT_TRUE(QueueCollectedMessage(folder / "queue", "Subject: only\r\n.\r\n", "bounce@example.test",
                                      {"someone@far.test"}, id));
    WaitForQueueIdle(10000);
    EXPECT_EQ(Read("queue/header/" + id), "Subject: only\r\n.\r\n");
    EXPECT_EQ(Read("queue/msg/" + id), "");
    const std::string status = Read("queue/status/" + id);
    EXPECT_NE(status.find("<mailfrom>bounce@example.test</mailfrom>"), std::string::npos) << status;
    EXPECT_NE(status.find("<rcptto>someone@far.test</rcptto>"), std::string::npos) << status;
}

TEST_F(CollectTest, AMessageIsRecordedBeforeItsQueueEntryIsPublished) {
    // Before publication the entry's status file is still temporary.
    std::string seen;
    std::string id;
    ASSERT_TRUE(QueueCollectedMessage(folder / "queue", "Subject: x\r\n\r\ny\r\n.\r\n", "",
                                      {"someone@far.test"}, id, [&](const std::string& queueId) {
                                          seen = queueId;
                                          return !fs::exists(folder / "queue" / "status" / queueId) &&
                                                 fs::exists(folder / "queue" / "status" /
                                                            ("." + queueId + ".tmp"));
                                      }));
    EXPECT_EQ(seen, id);
    // Refused: nothing is left of the entry.
    std::string refused;
    EXPECT_FALSE(QueueCollectedMessage(folder / "queue", "Subject: x\r\n\r\ny\r\n.\r\n", "",
                                       {"someone@far.test"}, refused, [&](const std::string& queueId) {
                                           seen = queueId;
                                           return false;
                                       }));
    for (const char* sub : {"status", "header", "msg"})
        for (const auto& entry : fs::directory_iterator(folder / "queue" / sub))
            EXPECT_EQ(entry.path().filename().string().find(seen), std::string::npos) << entry.path();

    // After a crash: published or delivered counts as stored, only what
    // never was published is fetched again.
    Write("queue/status/published", "x");
    Write("queue/status/.staged.tmp", "x");
    std::vector<CollectedId> ids{
        {1, "done", ""}, {2, "queued", "published"}, {3, "staged", "staged"}, {4, "delivered", "gone"}};
    EXPECT_TRUE(SettlePendingIds(ids, folder / "queue"));
    ASSERT_EQ(ids.size(), 3u);
    for (const CollectedId& entry : ids)
        EXPECT_EQ(entry.file, "") << entry.id;
    EXPECT_EQ(ids[0].id, "done");
    EXPECT_EQ(ids[1].id, "queued");
    EXPECT_EQ(ids[2].id, "delivered");
    EXPECT_FALSE(SettlePendingIds(ids, folder / "queue"));
}

} // namespace
