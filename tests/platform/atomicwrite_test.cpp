#include "platform/atomicwrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "tests/common/tempfolder.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicWriteTest, NewFilesTakeTheAskedModeAndExistingOnesKeepTheirs) {
    TempFolder folder;
    platform::AtomicWriteOptions secret;
    secret.newFileMode = 0600;
    ASSERT_TRUE(platform::WriteFileAtomically(folder.Path() / "secret.cfg", "one", secret));
    EXPECT_EQ(ModeOf(folder.Path() / "secret.cfg"), 0600u);
    ::chmod((folder.Path() / "secret.cfg").c_str(), 0640);
    secret.keepBackup = true;
    ASSERT_TRUE(platform::WriteFileAtomically(folder.Path() / "secret.cfg", "two", secret));
    EXPECT_EQ(ModeOf(folder.Path() / "secret.cfg"), 0640u);
    EXPECT_EQ(folder.Read("secret.cfg"), "two");
    EXPECT_EQ(folder.Read("secret.cfg.bak"), "one");
    // Nothing of the save is left beside the file.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path()))
        ++files;
    EXPECT_EQ(files, 2);
}

TEST(AtomicWriteTest, SaveTemporariesAreToldFromOtherFiles) {
    const std::pair<const char*, bool> names[] = {
        {"system.cfg.~Ab12Cd.tmp", true},     // a save's temporary
        {"system.cfg.bak.~4242-7.tmp", true}, // the link of its backup
        {"system.cfg.bak.4242.7", true},      // the names of earlier versions
        {"domain.cfg.Ab12Cd", true},
        {"value.tmpAb12Cd", true},
        {"system.cfg", false},
        {"system.cfg.bak", false},
        {"notes.tmp", false},
        {".~x.tmp", false},
        {"domain.cfg.backup1", false},
        {"mail.bak.2024.old", false},
    };
    for (const auto& [name, temporary] : names)
        EXPECT_EQ(platform::IsSaveTemporaryName(name), temporary) << name;
}

TEST(AtomicWriteTest, OnlyTemporariesOlderThanTheGivenTimeAreRemoved) {
    TempFolder folder;
    for (const char* name : {"system.cfg.~old123.tmp", "system.cfg.bak.12.3", "system.cfg.~new123.tmp",
                             "system.cfg", "readme.txt"})
        folder.Write(name, "x");
    auto now = fs::file_time_type::clock::now();
    for (const char* name : {"system.cfg.~old123.tmp", "system.cfg.bak.12.3", "system.cfg", "readme.txt"})
        fs::last_write_time(folder.Path() / name, now - std::chrono::hours(1));
    fs::last_write_time(folder.Path() / "system.cfg.~new123.tmp", now + std::chrono::hours(1));

    EXPECT_EQ(platform::RemoveStaleSaveTemporaries(folder.Path(), now), 2);
    EXPECT_FALSE(fs::exists(folder.Path() / "system.cfg.~old123.tmp"));
    EXPECT_FALSE(fs::exists(folder.Path() / "system.cfg.bak.12.3"));
    // A save running now in another program keeps its temporary.
    EXPECT_TRUE(fs::exists(folder.Path() / "system.cfg.~new123.tmp"));
    EXPECT_TRUE(fs::exists(folder.Path() / "system.cfg"));
    EXPECT_TRUE(fs::exists(folder.Path() / "readme.txt"));
}

} // namespace
