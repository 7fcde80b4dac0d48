#include "server/host/configupgrade.h"

#include <map>

#include "common/digests.h"
#include "platform/codepage.h"
#include "tests/server/host/hostfixture.h"

namespace {

namespace fs = std::filesystem;

class ConfigUpgradeTest : public ProgramFolderTest {
  protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        SetAnsiCodePage("CP1252");
    }
    void TearDown() override {
        SetAnsiCodePage("UTF-8");
        ProgramFolderTest::TearDown();
    }

    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".cfg")
                files[e.path().filename().string()] = ReadFileText(e.path());
        return files;
    }
};

// An installation of the old layout: tables inside system.cfg and
// userauth.cfg, texts in the legacy code page ("\xE9" is e-acute).
TEST_F(ConfigUpgradeTest, OldLayoutMovesAndConvertsOnceOnly) {
    fs::remove(folder / "smssetup.cfg"); // an old installation had none
    Write("system.cfg", "<database>\r\n<general>\r\n<hostname>caf\xE9</hostname>\r\n</general>\r\n"
                        "<advanced>\r\n<mailtemplate>\r\n<bouncesubject>Re\xE7u</bouncesubject>\r\n"
                        "<bouncecontent></bouncecontent>\r\n</mailtemplate>\r\n</advanced>\r\n"
                        "<pop3mail>\r\n<item><host>pop.example.com</host></item>\r\n</pop3mail>\r\n"
                        "<etrn>\r\n<item><host>etrn.example.com</host></item>\r\n</etrn>\r\n"
                        "<filter>\r\n<item>\r\n<filterfield>combination</filterfield>\r\n<filtercontent>" +
                            EncodeBase64Value("head;subject$contains$" + EncodeBase64Value("caf\xE9")) +
                            "</filtercontent>\r\n</item>\r\n</filter>\r\n</database>\r\n");
    Write("userauth.cfg",
          "<database>\r\n<user>\r\n</user>\r\n<group>\r\n<item><name>sales</name></item>\r\n"
          "</group>\r\n<adminuser>\r\n<item><name>root</name></item>\r\n</adminuser>\r\n</database>\r\n");
    // An existing empty section in the target is replaced by the old one.
    Write("gateway.cfg", "<database>\r\n<pop3mail>\r\n</pop3mail>\r\n</database>\r\n");

    EXPECT_TRUE(UpgradeConfiguration());
    std::string system = Read("system.cfg");
    std::string gateway = Read("gateway.cfg");
    EXPECT_EQ(system.find("<pop3mail>"), std::string::npos);
    EXPECT_EQ(system.find("<etrn>"), std::string::npos);
    EXPECT_EQ(system.find("<filter>"), std::string::npos);
    EXPECT_NE(system.find("<hostname>caf\xC3\xA9</hostname>"), std::string::npos);
    EXPECT_NE(system.find("<charset>utf-8</charset>"), std::string::npos);
    EXPECT_NE(system.find("<bouncesubject>" + EncodeBase64Value("Re\xC3\xA7u") + "</bouncesubject>"),
              std::string::npos);
    EXPECT_NE(gateway.find("pop.example.com"), std::string::npos);
    EXPECT_NE(gateway.find("etrn.example.com"), std::string::npos);
    EXPECT_NE(Read("mailgroup.cfg").find("<name>sales</name>"), std::string::npos);
    EXPECT_NE(Read("adminuser.cfg").find("<name>root</name>"), std::string::npos);
    EXPECT_EQ(Read("userauth.cfg").find("<group>"), std::string::npos);
    std::string filter = Read("filter.cfg");
    std::string expected = EncodeBase64Value("head;subject$contains$" + EncodeBase64Value("caf\xC3\xA9"));
    EXPECT_NE(filter.find(expected), std::string::npos) << filter;
    EXPECT_FALSE(fs::exists(folder / "smssetup.cfg")); // missing files stay missing

    auto first = Snapshot();
    EXPECT_TRUE(UpgradeConfiguration());
    EXPECT_EQ(Snapshot(), first);
}

TEST_F(ConfigUpgradeTest, UpperCaseMarkAndUtf8FilesAreLeftAlone) {
    std::string text =
        "<database>\r\n<charset>UTF-8</charset>\r\n<general><hostname>x\xE9</hostname></general>\r\n"
        "</database>\r\n";
    Write("system.cfg", text);
    EXPECT_FALSE(ConvertConfigurationToUtf8());
    EXPECT_EQ(Read("system.cfg"), text);

    Write("domain.cfg", "<database>caf\xC3\xA9</database>");
    EXPECT_FALSE(ConvertFileToUtf8("domain.cfg"));
    EXPECT_EQ(Read("domain.cfg"), "<database>caf\xC3\xA9</database>");
}

TEST_F(ConfigUpgradeTest, SectionStaysWhenItsTargetCannotBeWritten) {
    Write("system.cfg",
          "<database>\r\n<charset>utf-8</charset>\r\n<service>\r\n<smtp></smtp>\r\n</service>\r\n"
          "</database>\r\n");
    fs::create_directory(folder / "service.cfg"); // a folder where the file should go
    EXPECT_FALSE(SplitSystemConfig());
    EXPECT_NE(Read("system.cfg").find("<service>"), std::string::npos);
}

} // namespace
