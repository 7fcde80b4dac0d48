#include "server/host/dialup.h"

#include <cstdlib>

#include "common/registry.h"
#include "tests/server/host/hostfixture.h"

namespace {

namespace fs = std::filesystem;

const char* const Key = "SOFTWARE\\Zanth Quorvel\\RasDial";

class DialUpTest : public ProgramFolderTest {
  protected:
    // The machine keys of this test stay in its own folder.
    void SetUp() override {
        ProgramFolderTest::SetUp();
        setenv("ZQ_ETC", (folder / ".etc").c_str(), 1);
    }
    void TearDown() override {
        FreeRasApi(nullptr);
        for (const char* name : {"DialCommand", "HangUpCommand", "StatusCommand", "PeersFolder"})
            DeleteRegistryValue(Key, name);
        unsetenv("ZQ_ETC");
        ProgramFolderTest::TearDown();
    }
    // Commands that keep the link state in a file per peer.
    void Configure() {
        EnsureRegistryKey(Key);
        fs::path state = folder / "state";
        fs::create_directories(state);
        Write("up.sh", "#!/bin/sh\n[ \"$1\" = broken ] && exit 7\ntouch '" + state.string() + "'/\"$1\"\n");
        Write("down.sh", "#!/bin/sh\nrm '" + state.string() + "'/\"$1\"\n");
        Write("status.sh", "#!/bin/sh\ntest -e '" + state.string() + "'/\"$1\"\n");
        for (const char* s : {"up.sh", "down.sh", "status.sh"})
            fs::permissions(folder / s, fs::perms(0755));
        WriteRegistryString(Key, "DialCommand", "/bin/sh " + (folder / "up.sh").string());
        WriteRegistryString(Key, "HangUpCommand", "/bin/sh " + (folder / "down.sh").string());
        WriteRegistryString(Key, "StatusCommand", "/bin/sh " + (folder / "status.sh").string());
        WriteRegistryString(Key, "PeersFolder", (folder / "peers").string());
        Write("peers/provider", "x");
        Write("peers/backup", "x");
    }
};

TEST_F(DialUpTest, WithoutConfigurationNothingIsAvailable) {
    EXPECT_EQ(LoadRasApi(), nullptr);
    RasConnection connection = 5;
    EXPECT_FALSE(DialRasEntry("provider", true, "", "", 0, connection));
    EXPECT_FALSE(HangUpRasConnection(&connection));
    EXPECT_EQ(ListRasEntries(), "");
}

TEST_F(DialUpTest, DialsListsAndHangsUp) {
    Configure();
    ASSERT_NE(LoadRasApi(), nullptr);
    EXPECT_EQ(ListRasEntries(), "backup;provider");

    RasConnection connection = 0;
    ASSERT_TRUE(DialRasEntry("provider", true, "", "", 0, connection));
    EXPECT_NE(connection, 0u);
    EXPECT_TRUE(IsRasConnected(connection));
    EXPECT_TRUE(HangUpRasConnection(&connection));
    EXPECT_EQ(connection, 0u);
    EXPECT_FALSE(fs::exists(folder / "state/provider"));
    // A handle of 0 is already hung up.
    EXPECT_TRUE(HangUpRasConnection(&connection));

    EXPECT_FALSE(DialRasEntry("unknown", true, "", "", 0, connection));
    EXPECT_FALSE(DialRasEntry("broken", false, "user", "pw", 0, connection));
    EXPECT_FALSE(DialRasEntry("-x;rm", false, "", "", 0, connection));
    EXPECT_EQ(connection, 0u);
}

} // namespace
