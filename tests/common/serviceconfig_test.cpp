#include "common/serviceconfig.h"

#include <gtest/gtest.h>

#include "common/processsettings.h"
#include "tests/common/tempfolder.h"

namespace {

constexpr std::string_view kServiceCfg =
    "<database>\r\n<service>\r\n"
    "<smtp>\r\n<port>2525</port>\r\n</smtp>\r\n"
    "<pop3>\r\n<BindIP></BindIP>\r\n<PORT>1110</PORT>\r\n<Port>1111</Port>\r\n"
    "<autorun>1</autorun>\r\n<timeout>30s</timeout>\r\n"
    "<maxconnectnum>x</maxconnectnum>\r\n<control>2</control>\r\n"
    "<accessip>192.168.;10.0.0.1</accessip>\r\n<maxconnectsperip>3</maxconnectsperip>\r\n"
    "<ipconnectspermin>7</ipconnectspermin>\r\n<unlimitedip>127.0.0.1</unlimitedip>\r\n"
    "<action>1</action>\r\n<unknown>9</unknown>\r\n</pop3>\r\n"
    "<imap4><bindip>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</bindip></"
    "imap4>\r\n"
    "<ftp/>\r\n"
    "</service>\r\n</database>\r\n";

ServiceSettings Settings(void (*fill)(ServiceSettings&)) {
    ServiceSettings s;
    fill(s);
    return s;
}

class ServiceConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZQ_LOCK_DIR"))
            ::setenv("ZQ_LOCK_DIR", (std::filesystem::temp_directory_path() / "zq-test-locks").c_str(), 1);
        SetProgramFolder(folder.Path());
    }
    TempFolder folder;
};

TEST_F(ServiceConfigTest, ReadsExistingElements) {
    folder.Write("service.cfg", kServiceCfg);
    CServiceConfig config;
    struct Case {
        const char* name;
        ServiceSettings expected;
    } cases[] = {
        // Only what the element holds: no defaults for missing keys.
        {"smtp", Settings([](ServiceSettings& s) { s.port = 2525; })},
        // Keys in any case, the later one wins; atoi reading; empty bindip means every interface.
        {"pop3", Settings([](ServiceSettings& s) {
             s.bindip = "0.0.0.0";
             s.port = 1111;
             s.autorun = 1;
             s.control = 2;
             s.timeout = 30;
             s.accessip = "192.168.;10.0.0.1";
             s.maxconnectsperip = 3;
             s.ipconnectspermin = 7;
             s.unlimitedip = "127.0.0.1";
         })},
        // Cut to 64 characters.
        {"imap4", Settings([](ServiceSettings& s) { s.bindip = std::string(70, 'x').substr(0, 64); })},
        {"ftp", ServiceSettings{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSettings out;
        out.port = -1;
        ASSERT_TRUE(config.GetService(c.name, out));
        EXPECT_EQ(out.bindip, c.expected.bindip);
        EXPECT_EQ(out.port, c.expected.port);
        EXPECT_EQ(out.autorun, c.expected.autorun);
        EXPECT_EQ(out.control, c.expected.control);
        EXPECT_EQ(out.timeout, c.expected.timeout);
        EXPECT_EQ(out.maxconnectnum, c.expected.maxconnectnum);
        EXPECT_EQ(out.accessip, c.expected.accessip);
        EXPECT_EQ(out.maxconnectsperip, c.expected.maxconnectsperip);
        EXPECT_EQ(out.ipconnectspermin, c.expected.ipconnectspermin);
        EXPECT_EQ(out.unlimitedip, c.expected.unlimitedip);
    }
    EXPECT_EQ(folder.Read("service.cfg"), kServiceCfg); // reading wrote nothing
}

TEST_F(ServiceConfigTest, MissingServiceGetsDefaultsWrittenToTheFile) {
    folder.Write("service.cfg", kServiceCfg);
    struct Case {
        const char* name;
        int32_t port;
        int32_t timeout;
        int32_t perAddress;
    } cases[] = {
        // The mail and file services, open to strangers, limit each address.
        {"IMAP4SSL", 993, 1800, 10}, {"smtpssl", 465, 300, 10}, {"pop3ssl", 995, 300, 10},
        {"ftpssl", 6990, 1800, 10},  {"http", 6080, 300, 0},    {"vexo", 6060, 300, 0},
        {"ldap", 389, 300, 0},       {"custom", 0, 120, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSettings out;
        ASSERT_TRUE(CServiceConfig().GetService(c.name, out));
        EXPECT_EQ(out.bindip, "0.0.0.0");
        EXPECT_EQ(out.port, c.port);
        EXPECT_EQ(out.timeout, c.timeout);
        EXPECT_EQ(out.autorun, 1);
        EXPECT_EQ(out.maxconnectnum, 50);
        EXPECT_EQ(out.control, 0);
        EXPECT_EQ(out.maxconnectsperip, c.perAddress);

        // A later reader finds the same values in the file.
        CServiceConfig again;
        ServiceSettings reread;
        ASSERT_TRUE(again.GetService(c.name, reread));
        EXPECT_EQ(reread.port, c.port);
        EXPECT_EQ(reread.timeout, c.timeout);
        EXPECT_EQ(reread.autorun, 1);
        EXPECT_EQ(reread.maxconnectnum, 50);
        EXPECT_EQ(reread.bindip, "0.0.0.0");
        EXPECT_EQ(reread.maxconnectsperip, c.perAddress);
    }
    std::string text = folder.Read("service.cfg");
    EXPECT_NE(
        text.find("<IMAP4SSL>\r\n<bindip>0.0.0.0</bindip>\r\n<port>993</port>\r\n<action>0</action>\r\n"
                  "<autorun>1</autorun>\r\n<maxconnectnum>50</maxconnectnum>\r\n<timeout>1800</timeout>\r\n"
                  "<maxconnectsperip>10</maxconnectsperip>\r\n<ipconnectspermin>0</ipconnectspermin>\r\n"
                  "<control>0</control>\r\n<accessip></accessip>\r\n</IMAP4SSL>\r\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("</custom>\r\n</service>\r\n</database>\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind(std::string(kServiceCfg.substr(0, 40)), 0), 0u); // existing content kept in front
}

TEST_F(ServiceConfigTest, TwoStaleWritersBothKeepTheirElement) {
    folder.Write("service.cfg", kServiceCfg);
    CServiceConfig first;
    CServiceConfig second; // both hold the file as it was
    ServiceSettings out;
    ASSERT_TRUE(first.GetService("pop3ssl", out));
    ASSERT_TRUE(second.GetService("admin", out));
    std::string text = folder.Read("service.cfg");
    EXPECT_NE(text.find("<pop3ssl>"), std::string::npos) << text;
    EXPECT_NE(text.find("<admin>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<pop3ssl>"), text.rfind("<pop3ssl>")); // added once
}

TEST_F(ServiceConfigTest, FilesWithoutTheExpectedSections) {
    ServiceSettings out;
    // No file at all: no database element.
    EXPECT_FALSE(CServiceConfig().GetService("smtp", out));
    EXPECT_EQ(out.port, 0);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "service.cfg"));

    // A database without a service table: cleared record, nothing written.
    folder.Write("service.cfg", "<database>\r\n<other/>\r\n</database>\r\n");
    EXPECT_TRUE(CServiceConfig().GetService("smtp", out));
    EXPECT_EQ(out.port, 0);
    EXPECT_EQ(out.bindip, "");
    EXPECT_EQ(folder.Read("service.cfg"), "<database>\r\n<other/>\r\n</database>\r\n");

    // A name that is no plain tag gets the defaults but never becomes markup in the file.
    folder.Write("service.cfg", kServiceCfg);
    EXPECT_TRUE(CServiceConfig().GetService("x><injected", out));
    EXPECT_EQ(out.port, 0);
    EXPECT_EQ(out.timeout, 120);
    EXPECT_EQ(folder.Read("service.cfg"), kServiceCfg);
}

} // namespace
