#include "common/registry.h"

#include <gtest/gtest.h>

#include "tests/common/tempfolder.h"

namespace {

class RegistryHelpersTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("ZQ_ETC", folder.Path().c_str(), 1); }
    TempFolder folder;
    const std::string key = "SOFTWARE\\Zanth Quorvel\\Server";
};

TEST_F(RegistryHelpersTest, WriteNeedsAnExistingKey) {
    WriteRegistryString(key, "Language", "english");
    EXPECT_EQ(ReadRegistryString(key, "Language"), "");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "SOFTWARE"));

    EnsureRegistryKey(key);
    EnsureRegistryKey(key); // a second call changes nothing
    WriteRegistryString(key, "Language", "english");
    WriteRegistryString(key, "AutoRun", "1");
    EXPECT_EQ(ReadRegistryString(key, "language"), "english");
    EXPECT_EQ(ReadRegistryString(key, "AutoRun"), "1");
    EXPECT_EQ(ReadRegistryString(key, "Missing"), "");

    DeleteRegistryValue(key, "AutoRun");
    DeleteRegistryValue(key, "AutoRun");
    DeleteRegistryValue("No\\Such\\Key", "AutoRun");
    EXPECT_EQ(ReadRegistryString(key, "AutoRun"), "");
    EXPECT_EQ(ReadRegistryString(key, "Language"), "english");
}

TEST_F(RegistryHelpersTest, TextEndsAtItsFirstNul) {
    EnsureRegistryKey(key);
    WriteRegistryString(key, "AdminProg", std::string("/opt/admin\0junk", 15));
    EXPECT_EQ(ReadRegistryString(key, "AdminProg"), "/opt/admin");
}

} // namespace
