#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "../tempfolder.h"
#include "common/serverservice/serviceunit.h"

namespace {

TEST(ServiceUnitTest, UnitStartsTheServiceModeAndRestartsOnFailure) {
    std::string unit = BuildUnitFile("/opt/mail server/Dorvex", "Supply SMTP/POP3/IMAP4 service");
    EXPECT_NE(unit.find("ExecStart=\"/opt/mail server/Dorvex\" /service\n"), std::string::npos);
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
    EXPECT_NE(unit.find("UMask=0077\n"), std::string::npos); // mail and files stay the server's own
    EXPECT_NE(unit.find("Supply SMTP/POP3/IMAP4 service"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
    // No restart storm, and the stop sequence runs before the children go.
    EXPECT_NE(unit.find("RestartSec=10\n"), std::string::npos);
    EXPECT_NE(unit.find("StartLimitBurst=5\n"), std::string::npos);
    EXPECT_NE(unit.find("KillMode=mixed\n"), std::string::npos);
    // Paths systemd cannot run are not written at all.
    EXPECT_EQ(BuildUnitFile("/opt/a\"b/Dorvex", "x"), "");
    EXPECT_EQ(BuildUnitFile("/opt/a\\b/Dorvex", "x"), "");
    EXPECT_EQ(BuildUnitFile("/opt/a\nExecStartPre=/bin/evil/Dorvex", "x"), "");
}

TEST(ServiceUnitTest, SystemdAcceptsTheUnitOfAnAwkwardPath) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    TempFolder folder;
    // Blanks, a specifier sign and a dollar in the program folder's path.
    std::filesystem::path program = folder.Path() / "mail 100%$HOME" / "Dorvex";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/true", program);
    folder.Write("ZanthQuorvelServer.service", BuildUnitFile(program, "Supply SMTP/POP3/IMAP4 service"));
    std::string command = "cd '" + folder.Path().string() +
                          "' && /usr/bin/systemd-analyze verify ./ZanthQuorvelServer.service 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()))
        output += line;
    int status = pclose(pipe.release());
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("not executable"), std::string::npos) << output;
    EXPECT_EQ(output.find("ZanthQuorvelServer.service:"), std::string::npos) << output;
}

} // namespace
