// A program folder with a real slapd of its own, started from the generated
// configuration (our schema and access rules) on the folder's local socket
// alone, so that parallel tests share no port.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/systemconfig.h"
#include "platform/process.h"
#include "server/addressbook/ldapaddressbook.h"
#include "server/foundation/serverstate.h"
#include "server/host/childprocess.h"
#include "server/outside/outsideconfig.h"

namespace fs = std::filesystem;

inline bool SocketAnswers(const void* argument) {
    const auto* path = static_cast<const std::string*>(argument);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path->copy(address.sun_path, sizeof address.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class DirectoryTest : public ::testing::Test {
  protected:
    static constexpr const char* RootPassword = "root-pw-4-test";

    void SetUp() override {
        char pattern[] = "/tmp/zq-ab-XXXXXX";
        folder = ::mkdtemp(pattern);
        SetProgramFolder(folder);
        SetPrimaryDomain("example.test");
        fs::create_directories(folder / "ldap" / "data");
        fs::permissions(folder / "ldap" / "data", fs::perms::owner_all);
        fs::copy(fs::path(DORVEX_SOURCE_DIR) / "dist" / "ldap", folder / "ldap",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        SetRunning(RunningFlag::LdapServer, false);
    }

    void TearDown() override {
        slapd.Stop(std::chrono::seconds(10));
        SetRunning(RunningFlag::LdapServer, false);
        fs::remove_all(folder);
    }

    // Writes the settings and the configuration and starts slapd.
    void StartDirectory(const std::string& baseDn = "o=zanthquorvel", int anonymous = 0) {
        if (::access("/usr/sbin/slapd", X_OK) != 0)
            GTEST_SKIP() << "slapd is not installed";
        base = baseDn;
        ASSERT_TRUE(WriteFileText(folder / "system.cfg",
                                  "<database>\r\n<ldapinfo>\r\n<basedn>" + baseDn + "</basedn>\r\n<rootdn>" +
                                      baseDn + "</rootdn>\r\n<anonymous>" + std::to_string(anonymous) +
                                      "</anonymous>\r\n<rootpwd>" + RootPassword +
                                      "</rootpwd>\r\n</ldapinfo>\r\n</database>\r\n",
                                  false));
        LdapSettings settings;
        ASSERT_TRUE(CSystemConfig().GetLdapInfo(settings));
        WriteLdapServerConf(settings);
        ASSERT_TRUE(fs::exists(folder / "ldap" / "slapd.conf"));
        url = LdapSocketUrl();
        ASSERT_FALSE(url.empty());
        std::string socket = LdapSocketPath().string();
        ASSERT_TRUE(slapd.Start(
            {"/usr/sbin/slapd", "-d", "0", "-f", (folder / "ldap" / "slapd.conf").string(), "-h", url},
            true));
        ASSERT_TRUE(WaitForChild(slapd, std::chrono::seconds(20), SocketAnswers, &socket));
        SetRunning(RunningFlag::LdapServer, true);
    }

    // ldapsearch's LDIF output (-LLL, no line wrapping) below the base; with
    // a bind DN, bound as that entry.
    std::string Search(const std::string& filter, const std::vector<std::string>& attributes = {},
                       const std::string& bindDn = "", const std::string& password = "") {
        std::vector<std::string> argv = {"ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no",
                                         "-H",         url,  "-b",   base};
        if (!bindDn.empty())
            argv.insert(argv.end(), {"-D", bindDn, "-w", password});
        argv.push_back(filter);
        argv.insert(argv.end(), attributes.begin(), attributes.end());
        std::string output;
        lastStatus = RunProgramWithOutput(argv, output);
        return output;
    }
    std::string RootSearch(const std::string& filter, const std::vector<std::string>& attributes = {}) {
        return Search(filter, attributes, base, RootPassword);
    }

    fs::path folder;
    std::string base;
    std::string url;
    int lastStatus = 0;
    CChildProcess slapd;
};
