#include "server/queue/store/recordreserve.h"

#include <sys/stat.h>

#include <set>
#include <string>

#include "server/queue/store/queuestatus.h"

#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {

class RecordRoomTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        m_status = m_folder / "rooms" / "1.2.3,S=4";
        fs::create_directories(m_status.parent_path());
        QueueEnvelope envelope;
        envelope.recipients = {"far@remote.net", "other@remote.net"};
        Write("rooms/1.2.3,S=4", FormatStatusFile("1.2.3,S=4", 1, 4, envelope, {false, false}));
    }
    std::set<std::string> Names() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_status.parent_path()))
            names.insert(e.path().filename().string());
        return names;
    }
    static off_t Allocated(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_blocks * 512 : 0;
    }
    fs::path m_status;
};

} // namespace

// A room released unused waits for the next claim: claims cost no new name in
// the status folder and no new room from the disk, only a record that used
// its room costs a new one. A room removed meanwhile (a start's sweep of
// temporaries) is never handed out: the record could not be renamed from it.
TEST_F(RecordRoomTest, ARoomReleasedUnusedIsTakenAgainWithItsRoom) {
    fs::path first;
    {
        CRecordRoom room(m_status, 4096);
        ASSERT_TRUE(room.Held());
        first = room.Path();
        EXPECT_GE(Allocated(first), 4096);
    }
    ASSERT_TRUE(fs::exists(first));
    const std::set<std::string> names = Names();
    for (int n = 0; n < 50; ++n) {
        CRecordRoom room(m_status, 4096);
        ASSERT_TRUE(room.Held());
        EXPECT_EQ(first, room.Path());
    }
    EXPECT_EQ(names, Names());
    {
        // A longer record grows the same room; two claims at once hold two.
        CRecordRoom room(m_status, 20000);
        CRecordRoom other(m_status, 4096);
        EXPECT_EQ(first, room.Path());
        EXPECT_GE(Allocated(first), 20000);
        ASSERT_TRUE(other.Held());
        EXPECT_NE(first, other.Path());
    }

    // A record written into the room: it is the status file now.
    CQueueStatusFile file(m_status);
    QueueStatus status;
    std::vector<QueueRecipient> recipients;
    ASSERT_TRUE(file.Load() && file.ReadStatus(status) && file.ReadRecipients(recipients));
    recipients[0].result = RecipientState::Done;
    recipients[0].info = "250 taken";
    fs::path used;
    {
        CRecordRoom room(m_status, 4096);
        used = room.Path();
        ASSERT_TRUE(file.UpdateRecipients(status, recipients, &room));
        EXPECT_FALSE(room.Held());
    }
    EXPECT_FALSE(fs::exists(used));
    EXPECT_EQ(file.GetDoc().GetDoc(), Read(m_status));

    // The rooms left: neither is the used one, and one removed is passed over.
    std::set<fs::path> left;
    {
        CRecordRoom a(m_status, 4096), b(m_status, 4096);
        left = {a.Path(), b.Path()};
    }
    EXPECT_EQ(0u, left.count(used));
    fs::remove(*left.begin());
    for (int n = 0; n < 3; ++n) {
        CRecordRoom room(m_status, 4096);
        ASSERT_TRUE(room.Held());
        EXPECT_NE(*left.begin(), room.Path());
        EXPECT_TRUE(fs::exists(room.Path()));
    }
}
