// A temporary program folder with the shipped templates, for the host tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/configfile.h"
#include "common/processsettings.h"

class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/dorvex-host-XXXXXX";
        folder = mkdtemp(pattern);
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        SetProgramFolder(folder);
        SetStoreFolder(folder / "store");
        SetLogFolder(folder / "logs");
        std::filesystem::create_directories(folder / "store");
        std::filesystem::create_directories(folder / "logs");
        std::filesystem::copy(std::filesystem::path(DORVEX_SOURCE_DIR) / "dist", folder,
                              std::filesystem::copy_options::recursive);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((folder / name).parent_path());
        ASSERT_TRUE(WriteFileText(folder / name, text, false));
    }
    std::string Read(const std::string& name) { return ReadFileText(folder / name); }

    std::filesystem::path folder;
};
