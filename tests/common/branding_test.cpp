#include "common/branding.h"

#include <gtest/gtest.h>

#include "common/registry.h"
#include "platform/registry.h"
#include "tests/common/tempfolder.h"

namespace {

class BrandingTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("ZQ_ETC", etc.Path().c_str(), 1); }
    TempFolder etc;
    TempFolder program;
};

TEST_F(BrandingTest, DefaultsWithoutFileAndRegistryRootCreated) {
    LoadServerBranding(program.Path());
    const BrandingSettings& b = ServerBranding();
    EXPECT_EQ(b.systemname, "Quorvel Mail Server");
    EXPECT_EQ(b.version, "4.5(Build 0626)");
    EXPECT_FALSE(b.companyname.empty());
    EXPECT_EQ(b.logobmp, "");
    EXPECT_EQ(b.registerkey, "SOFTWARE\\Zanth Quorvel\\Server");
    EXPECT_EQ(b.ldapbasedn, "o=zanthquorvel");
    EXPECT_EQ(b.ldaprootdn, "o=zanthquorvel");
    EXPECT_TRUE(platform::FindRegistryKey(platform::RegistryHive::LocalMachine, b.registerkey).has_value());
}

TEST_F(BrandingTest, FileValuesOverrideDefaultsAndAreCutToTheirWidth) {
    program.Write("config/config.ini", "[Config]\r\n"
                                       "systemname=Acme Mail\r\n"
                                       "version=" +
                                           std::string(40, 'v') +
                                           "\r\n"
                                           "logobmp=\r\n"
                                           "registerkey=SOFTWARE\\Acme\\Mail\r\n"
                                           "ldapbasedn=" +
                                           std::string(70, 'b') + "\r\n");
    LoadServerBranding(program.Path());
    const BrandingSettings& b = ServerBranding();
    EXPECT_EQ(b.systemname, "Acme Mail");
    EXPECT_EQ(b.version, std::string(31, 'v'));
    EXPECT_EQ(b.logobmp, "");
    EXPECT_EQ(b.companyname, DefaultBranding().companyname);
    EXPECT_EQ(b.ldapbasedn, std::string(63, 'b'));
    EXPECT_EQ(b.ldaprootdn, "o=zanthquorvel");
    EXPECT_EQ(b.registerkey, "SOFTWARE\\Acme\\Mail");
    EXPECT_TRUE(std::filesystem::is_directory(etc.Path() / "SOFTWARE" / "Acme" / "Mail"));
}

} // namespace
