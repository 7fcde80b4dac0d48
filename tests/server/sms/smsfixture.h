// A program folder with a queue root for the SMS tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/processsettings.h"
#include "server/foundation/serverstate.h"
#include "tests/common/tempfolder.h"

class SmsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProgramFolder(m_folder.Path());
        std::filesystem::create_directories(Queue());
        UpdateServerNames([&](ServerNames& n) { n.queueFolder = m_folder.Path() / "queue"; });
    }

    std::filesystem::path Queue() const { return m_folder.Path() / "queue" / "vexo"; }
    void Write(const std::filesystem::path& name, const std::string& text) const {
        m_folder.Write(name, text);
    }
    // A configuration file each store reads again: its time moves on.
    void WriteConfig(const std::string& name, const std::string& text) {
        m_folder.Write(name, text);
        static auto stamp = std::filesystem::file_time_type::clock::now();
        stamp += std::chrono::seconds(2);
        std::filesystem::last_write_time(m_folder.Path() / name, stamp);
    }
    std::string Read(const std::filesystem::path& name) const { return m_folder.Read(name); }
    size_t QueueSize() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Queue()))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    TempFolder m_folder;
};
