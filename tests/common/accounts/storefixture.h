// A program folder of its own for each store test, with the given .cfg files.
#pragma once

#include "common/processsettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = std::filesystem::temp_directory_path() / ("store_" + std::to_string(::getpid()) + "_" +
                                                             info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        SetProgramFolder(m_folder);
        SetPrimaryDomain("");
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    void Write(const std::string& file, const std::string& text) {
        std::ofstream(m_folder / file, std::ios::binary) << text;
    }
    std::string Read(const std::string& file) {
        std::ifstream in(m_folder / file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Lines joined with CR LF, as the stores write them.
    static std::string Lines(std::initializer_list<const char*> lines) {
        std::string text;
        for (const char* line : lines)
            text += std::string(line) + "\r\n";
        return text;
    }

    std::filesystem::path m_folder;
};
