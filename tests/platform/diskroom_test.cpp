#include "platform/diskroom.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Writes the file until its disk takes no more, to the last byte.
void Fill(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(nullptr, f);
    std::setvbuf(f, nullptr, _IONBF, 0);
    for (size_t size : {size_t{1} << 20, size_t{4096}, size_t{1}}) {
        std::vector<char> block(size, 'f');
        while (std::fwrite(block.data(), 1, size, f) == size) {
        }
        ASSERT_EQ(ENOSPC, errno);
        std::clearerr(f);
    }
    std::fclose(f);
}

// A real ext4 on a loop device, mounted while the object lives.
class Ext4Disk {
  public:
    Ext4Disk() {
        char name[] = "/tmp/diskroom-XXXXXX";
        if (!::mkdtemp(name))
            return;
        m_base = name;
        m_top = m_base / "mnt";
        fs::create_directory(m_top);
        const fs::path image = m_base / "disk.img";
        std::ofstream(image).close();
        fs::resize_file(image, 64 << 20);
        std::string output;
        m_mounted = ::geteuid() == 0 &&
                    RunProgramWithOutput({"mkfs.ext4", "-q", "-F", image.string()}, output) == 0 &&
                    RunProgramWithOutput(
                        {"mount", "-t", "ext4", "-o", "loop", image.string(), m_top.string()}, output) == 0;
    }
    ~Ext4Disk() {
        std::string output;
        if (m_mounted)
            RunProgramWithOutput({"umount", m_top.string()}, output);
        if (!m_base.empty())
            fs::remove_all(m_base);
    }
    Ext4Disk(const Ext4Disk&) = delete;
    Ext4Disk& operator=(const Ext4Disk&) = delete;
    bool Mounted() const { return m_mounted; }
    const fs::path& Top() const { return m_top; }

  private:
    fs::path m_base, m_top;
    bool m_mounted = false;
};

} // namespace

// Filled by root, ext4 still counts as free the clusters it keeps for
// itself: the room is what a write could take, not what statvfs says.
TEST(HasRoomForTest, Ext4FilledByRootHasNoRoomUntilSomeIsMade) {
    Ext4Disk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "no ext4 loop disk can be mounted here (runs as root)";
    const fs::path filler = disk.Top() / "filler";
    EXPECT_TRUE(HasRoomFor(disk.Top(), 100000));
    Fill(filler);
    struct statvfs info {};
    ASSERT_EQ(0, ::statvfs(disk.Top().c_str(), &info));
    EXPECT_GT(info.f_bfree * info.f_frsize, 200000u) << "ext4 reports no free clusters kept for itself";
    EXPECT_FALSE(HasRoomFor(disk.Top(), 100000));
    EXPECT_FALSE(HasRoomFor(disk.Top(), 1));
    fs::resize_file(filler, fs::file_size(filler) - 300000);
    EXPECT_TRUE(HasRoomFor(disk.Top(), 100000));
    EXPECT_FALSE(HasRoomFor(disk.Top(), 1000000));
    // The look takes nothing: the room is there for the write itself.
    std::vector<char> data(100000, 'd');
    std::ofstream(disk.Top() / "message", std::ios::binary).write(data.data(), data.size());
    EXPECT_EQ(100000u, fs::file_size(disk.Top() / "message"));
    fs::remove(filler);
    EXPECT_TRUE(HasRoomFor(disk.Top(), 1000000));
}
