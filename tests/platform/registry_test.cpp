#include "platform/registry.h"

#include <gtest/gtest.h>

#include "tests/common/tempfolder.h"

using platform::RegistryHive;

namespace {

class RegistryStoreTest : public ::testing::Test {
  protected:
    // The hive sits one level inside the test's own folder, so a key path that
    // escapes it lands where only this test writes.
    void SetUp() override {
        std::filesystem::create_directory(hive);
        ::setenv("ZQ_ETC", hive.c_str(), 1);
    }
    TempFolder folder;
    std::filesystem::path hive = folder.Path() / "etc";
};

TEST_F(RegistryStoreTest, KeysAndValuesMatchWithoutRegardToCase) {
    ASSERT_TRUE(platform::CreateRegistryKey(RegistryHive::LocalMachine, "SOFTWARE\\Zanth Quorvel\\Server"));
    EXPECT_TRUE(std::filesystem::is_directory(hive / "SOFTWARE" / "Zanth Quorvel" / "Server"));
    ASSERT_TRUE(platform::SetRegistryValue(RegistryHive::LocalMachine, "software\\zanth quorvel\\SERVER",
                                           "ProgPath", "/opt/zq"));
    EXPECT_EQ(platform::QueryRegistryValue(RegistryHive::LocalMachine, "SOFTWARE\\Zanth Quorvel\\Server",
                                           "progpath"),
              "/opt/zq");
    // Creating it again in other case reuses the existing folder.
    ASSERT_TRUE(
        platform::CreateRegistryKey(RegistryHive::LocalMachine, "software\\ZANTH QUORVEL\\server\\Sub"));
    EXPECT_TRUE(std::filesystem::is_directory(hive / "SOFTWARE" / "Zanth Quorvel" / "Server" / "Sub"));
    // Replacing a value keeps one entry under the first spelling.
    ASSERT_TRUE(platform::SetRegistryValue(RegistryHive::LocalMachine, "SOFTWARE\\Zanth Quorvel\\Server",
                                           "PROGPATH", "/srv/zq"));
    EXPECT_EQ(platform::QueryRegistryValue(RegistryHive::LocalMachine, "SOFTWARE\\Zanth Quorvel\\Server",
                                           "ProgPath"),
              "/srv/zq");
}

TEST_F(RegistryStoreTest, ValuesWithSeparatorsAndLineBreaksRoundTrip) {
    ASSERT_TRUE(platform::CreateRegistryKey(RegistryHive::LocalMachine, "K"));
    const std::string name = "a=b\\c";
    const std::string data = "x=y\r\nz\\\n=";
    ASSERT_TRUE(platform::SetRegistryValue(RegistryHive::LocalMachine, "K", name, data));
    ASSERT_TRUE(platform::SetRegistryValue(RegistryHive::LocalMachine, "K", "other", "2"));
    EXPECT_EQ(platform::QueryRegistryValue(RegistryHive::LocalMachine, "K", name), data);
    EXPECT_EQ(platform::QueryRegistryValue(RegistryHive::LocalMachine, "K", "other"), "2");
    EXPECT_EQ(platform::QueryRegistryValue(RegistryHive::LocalMachine, "K", "a"), std::nullopt);
}

TEST_F(RegistryStoreTest, MissingKeysAreNeitherWrittenNorCreatedImplicitly) {
    EXPECT_FALSE(platform::SetRegistryValue(RegistryHive::LocalMachine, "Missing\\Key", "v", "1"));
    EXPECT_FALSE(std::filesystem::exists(hive / "Missing"));
    EXPECT_EQ(platform::QueryRegistryValue(RegistryHive::LocalMachine, "Missing\\Key", "v"), std::nullopt);
    EXPECT_FALSE(platform::DeleteRegistryValue(RegistryHive::LocalMachine, "Missing\\Key", "v"));

    ASSERT_TRUE(platform::CreateRegistryKey(RegistryHive::LocalMachine, "K"));
    ASSERT_TRUE(platform::SetRegistryValue(RegistryHive::LocalMachine, "K", "v", "1"));
    EXPECT_TRUE(platform::DeleteRegistryValue(RegistryHive::LocalMachine, "K", "V"));
    EXPECT_EQ(platform::QueryRegistryValue(RegistryHive::LocalMachine, "K", "v"), std::nullopt);
    EXPECT_FALSE(platform::DeleteRegistryValue(RegistryHive::LocalMachine, "K", "v"));
}

TEST_F(RegistryStoreTest, KeyPathsCannotLeaveTheHive) {
    for (const char* bad : {"..", "a\\..\\..\\b", "a/../../b", ".hidden", "a\\\\b", "a\\", "x\ny"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(platform::CreateRegistryKey(RegistryHive::LocalMachine, bad));
        EXPECT_EQ(platform::FindRegistryKey(RegistryHive::LocalMachine, bad), std::nullopt);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "b"));
}

TEST(RegistryHiveRootTest, MachineHiveFollowsTheSetting) {
    ::setenv("ZQ_ETC", "/tmp/zq-etc-x", 1);
    EXPECT_EQ(platform::RegistryHiveRoot(RegistryHive::LocalMachine), "/tmp/zq-etc-x");
    ::unsetenv("ZQ_ETC");
    EXPECT_EQ(platform::RegistryHiveRoot(RegistryHive::LocalMachine), "/etc/zanthquorvel");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(platform::RegistryHiveRoot(RegistryHive::CurrentUser), "/home/someone/.config/zanthquorvel");
}

} // namespace
