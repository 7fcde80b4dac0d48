// The unpack meter's time budget: a start, more for each MB unpacked and each
// entry read, never past its ceiling.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "server/outside/unpackedsize.h"

namespace fs = std::filesystem;

namespace {

// A tar of files of text, as sources are: each entry is counted before its bytes.
void WriteTarball(const fs::path& path, int files, size_t size) {
    struct archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(ARCHIVE_OK, archive_write_open_filename(writer, path.c_str()));
    std::mt19937 random(91);
    for (int i = 0; i < files; ++i) {
        std::string data;
        while (data.size() < size)
            data += "    value_" + std::to_string(random() % 500) + " = table[" + std::to_string(random() % 50) +
                    "];\n";
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, ("src/file" + std::to_string(i) + ".c").c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, data.data(), data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

class UnpackMeterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("unpackmeter-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        WriteTarball(m_folder / "project.tar", 300, 40000);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};

TEST_F(UnpackMeterTest, TheTimeAllowedGrowsWithTheWorkUpToTheCeiling) {
    struct Case {
        const char* what;
        double start, perMegabyte, perEntry, ceiling;
        UnpackedSize expected;
    };
    // No start at all: any processor time is too much unless the work so far
    // pays for it. 300 entries and 11 MB make a few milliseconds of work.
    const Case cases[] = {
        {"no time for any work", 0, 0, 0, 120, UnpackedSize::TooSlow},
        {"time for each MB", 0, 1000, 0, 120, UnpackedSize::Fits},
        {"time for each entry", 0, 0, 1000, 120, UnpackedSize::Fits},
        {"the ceiling holds", 0, 1000, 1000, 0, UnpackedSize::TooSlow},
        {"the start alone", 600, 0, 0, 600, UnpackedSize::Fits},
    };
    for (const Case& c : cases) {
        UnpackLimits limits{100ull << 20, 400ull << 20, 10000, 16, c.start, c.perMegabyte, c.perEntry, c.ceiling};
        CUnpackMeter meter(limits, m_folder);
        EXPECT_EQ(c.expected, meter.Measure(m_folder / "project.tar")) << c.what;
        if (c.expected == UnpackedSize::TooSlow)
            EXPECT_EQ("the archive takes too long to unpack to be scanned", meter.Reason()) << c.what;
    }
}

} // namespace
