#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../tempfolder.h"
#include "common/processsettings.h"
#include "common/serverservice/serverclass.h"

namespace {

// One server per program folder: the class follows the folder, however its
// path is spelled, and two folders never share one.
TEST(ServerClassTest, OneClassPerProgramFolder) {
    TempFolder a, b;
    std::filesystem::create_directories(a.Path() / "sub");
    const std::filesystem::path before = GetProgramFolder();
    SetProgramFolder(a.Path());
    const std::string first = ServerInstanceClass();
    SetProgramFolder(a.Path().string() + "/");
    EXPECT_EQ(ServerInstanceClass(), first);
    SetProgramFolder(a.Path() / "sub" / "..");
    EXPECT_EQ(ServerInstanceClass(), first);
    SetProgramFolder(b.Path());
    EXPECT_NE(ServerInstanceClass(), first);
    SetProgramFolder(before);
    EXPECT_EQ(first.rfind(std::string(ServerWindowClass) + "-", 0), 0u) << first;
}

} // namespace
