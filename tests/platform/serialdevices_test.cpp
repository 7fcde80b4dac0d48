#include "platform/serialdevices.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(SerialDevices, ComNamesAreTheSerialLines) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com8", "/dev/ttyS7"},
        {"\\\\.\\COM12", "/dev/ttyS11"},
        {"COM256", "/dev/ttyS255"},
        {"COM0", "COM0"},
        {"COM257", "COM257"},
        {"COM1x", "COM1x"},
        {"COM", "COM"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"\\\\.\\/dev/ttyACM1", "/dev/ttyACM1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.path, SerialDevicePath(c.name)) << c.name;
}

// Only terminals of the three families are offered, in the order of their numbers.
TEST(SerialDevices, TheListHoldsTheTerminalsThatOpen) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    const fs::path terminal = ::ptsname(master);
    char pattern[] = "/tmp/serialdevicesXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const fs::path folder = pattern;
    for (const char* name : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM3", "ttySAC0", "ttyS", "tty0"})
        fs::create_symlink(terminal, folder / name);
    std::ofstream(folder / "ttyS1") << "not a terminal";
    fs::create_symlink(folder / "missing", folder / "ttyUSB1");

    EXPECT_EQ((std::vector<std::string>{(folder / "ttyS2").string(), (folder / "ttyS10").string(),
                                        (folder / "ttyUSB0").string(), (folder / "ttyACM3").string()}),
              ListSerialDevices(folder));
    EXPECT_TRUE(ListSerialDevices(folder / "none").empty());
    fs::remove_all(folder);
    ::close(master);
}

} // namespace
