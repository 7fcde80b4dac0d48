// The maildrop listing a login takes: kept while INBOX is unchanged, made
// again after any change of the folder, however soon.
#include <sys/stat.h>

#include <ctime>
#include <thread>

#include "pop3fixture.h"

namespace pop3test {
namespace {

std::string Login(RawClient& client, const std::string& user) {
    EXPECT_EQ(client.Line().substr(0, 3), "+OK");
    EXPECT_EQ(client.Ask("USER " + user), "+OK\r\n");
    return client.Ask("PASS secret");
}

TEST_F(Pop3ServiceTest, ListingIsKeptOnlyWhileTheFolderIsUnchanged) {
    const std::string first = Deliver("u12", "Subject: one\n\nbody\n");
    Deliver("u12", "Subject: two\n\nbody\n");
    // Only a folder that has been quiet for a while keeps its listing: wait
    // until its last change is a few seconds old.
    struct stat folder {};
    ASSERT_EQ(::stat(Inbox("u12").c_str(), &folder), 0);
    while (std::time(nullptr) < folder.st_ctim.tv_sec + 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string stat;
    {
        RawClient client(Port);
        EXPECT_EQ(Login(client, "u12"), "+OK 2 messages\r\n");
        stat = client.Ask("STAT");
        EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    }
    // Grown in place, which the store never does and the folder does not
    // show: the kept listing answers with the old size.
    std::ofstream(Inbox("u12") / first, std::ios::app | std::ios::binary) << "more\r\n";
    {
        RawClient client(Port);
        EXPECT_EQ(Login(client, "u12"), "+OK 2 messages\r\n");
        EXPECT_EQ(client.Ask("STAT"), stat);
        EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    }
    // Any change of the folder's entries lists it again.
    Deliver("u12", "Subject: three\n\nbody\n");
    RawClient client(Port);
    EXPECT_EQ(Login(client, "u12"), "+OK 3 messages\r\n");
    EXPECT_NE(client.Ask("STAT"), stat);
    EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
}

TEST_F(Pop3ServiceTest, ChangesRightAfterALoginAreSeenByTheNext) {
    // Deliveries, a removal by another session and a rename, each followed
    // at once by a login: none may be hidden by the listing before it.
    for (int round = 1; round <= 5; ++round) {
        const std::string name = Deliver("u13", "Subject: round\n\nbody\n");
        RawClient client(Port);
        EXPECT_EQ(Login(client, "u13"), "+OK " + std::to_string(round) + " messages\r\n");
        std::string uidl = client.Ask("UIDL " + std::to_string(round));
        EXPECT_EQ(uidl, "+OK " + std::to_string(round) + " " + StableMessageId(name) + "\r\n");
        EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    }
    std::string renamed;
    for (const auto& entry : fs::directory_iterator(Inbox("u13")))
        if (renamed.empty() && entry.path().filename().string()[0] != '.')
            renamed = entry.path().filename().string();
    fs::rename(Inbox("u13") / renamed, Inbox("u13") / (renamed + ".1.S"));
    {
        RawClient client(Port);
        EXPECT_EQ(Login(client, "u13"), "+OK 5 messages\r\n");
        EXPECT_EQ(client.Ask("DELE 1"), "+OK\r\n");
        EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    }
    RawClient client(Port);
    EXPECT_EQ(Login(client, "u13"), "+OK 4 messages\r\n");
    EXPECT_EQ(client.Ask("QUIT"), "+OK\r\n");
    EXPECT_EQ(MessageCount("u13"), 4u);
}

} // namespace
} // namespace pop3test
