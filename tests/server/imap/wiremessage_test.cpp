// Messages stream into the store in wire form, whole or not at all.
#include "server/imap/wiremessage.h"

#include <gtest/gtest.h>

#include "server/imap/imapmessage.h"
#include "server/mailstore/mailboxstore.h"
#include "tests/common/tempfolder.h"

namespace fs = std::filesystem;

TEST(WireMessageFile, StuffsAndEndsTheTextAcrossChunks) {
    struct Case {
        std::vector<std::string> chunks;
        std::string stored;
        std::int64_t lineSize; // what POP3 sends, every line ended by CR LF
    } cases[] = {
        {{"Subject: a\r\n\r\n.one\r\n", "..two\r\n"}, "Subject: a\r\n\r\n..one\r\n...two\r\n.\r\n", 27},
        // A dot right after a chunk boundary that ends a line.
        {{"x\r\n", ".y\r\n"}, "x\r\n..y\r\n.\r\n", 7},
        {{".", "\r\n"}, "..\r\n.\r\n", 3},
        // The last line gets its line end before the terminator.
        {{"no end"}, "no end\r\n.\r\n", 8},
        {{"bare lf\n.dot\n"}, "bare lf\n..dot\n.\r\n", 15},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::uint64_t clientSize = 0;
        std::string name;
        {
            CWireMessageFile file(folder.Path());
            ASSERT_TRUE(file.IsOpen());
            for (const std::string& chunk : c.chunks)
                ASSERT_TRUE(file.Write(chunk));
            ASSERT_TRUE(file.Finish());
            EXPECT_EQ(file.Size(), c.stored.size());
            clientSize = file.ClientSize();
            name = "m,S=1.1.U.W=" + std::to_string(clientSize);
            auto committed = file.Commit([&] { return name; });
            ASSERT_TRUE(committed);
            EXPECT_TRUE(committed->starts_with(name)) << *committed;
            name = *committed;
        }
        EXPECT_EQ(ReadMessageName(name).lineSize, c.lineSize) << name;
        EXPECT_EQ(folder.Read(name), c.stored);
        // A client is served exactly the octets sent, a last line without
        // its end included, and RFC822.SIZE (from the name) counts them.
        std::string joined;
        for (const std::string& chunk : c.chunks)
            joined += chunk;
        EXPECT_EQ(clientSize, joined.size());
        EXPECT_EQ(ReadClientMessage(folder.Path() / name).value_or("?"), joined);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
    }
}

TEST(WireMessageFile, UnfinishedOrRefusedMessageLeavesNothing) {
    TempFolder folder;
    // The name a commit of "text\r\n" as "taken,S=1.1" would give.
    folder.Write("taken,S=1.1..W=6", "old");
    {
        CWireMessageFile file(folder.Path());
        file.Write("half a message");
    }
    {
        CWireMessageFile file(folder.Path());
        file.Write("text\r\n");
        ASSERT_TRUE(file.Finish());
        EXPECT_EQ(file.Commit([] { return "taken,S=1.1"; }), std::nullopt);
    }
    EXPECT_EQ(folder.Read("taken,S=1.1..W=6"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}
