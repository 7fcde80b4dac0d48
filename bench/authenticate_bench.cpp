// AuthenticateAccount against a userauth.cfg of 10,000 users.
#include "common/accounts/authenticate.h"
#include "common/accounts/passwords.h"
#include "common/processsettings.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int UserCount = 10000;

class ProgramFolder {
  public:
    ProgramFolder() : m_folder(fs::temp_directory_path() / ("authbench_" + std::to_string(::getpid()))) {
        fs::create_directories(m_folder / "store");
        SetProgramFolder(m_folder);
        SetStoreFolder(m_folder / "store");
        SetPrimaryDomain("main.com");
        const std::string password = EncodePassword("secret", PasswordSchemeMd5);
        std::ofstream users(m_folder / "userauth.cfg", std::ios::binary);
        users << "<database>\r\n<user>\r\n";
        for (int i = 0; i < UserCount; ++i) {
            users << "<item>\r\n<name>user" << i << "</name>\r\n<domain></domain>\r\n<password>" << password
                  << "</password>\r\n<fullname>User " << i << "</fullname>\r\n<authtype>0</authtype>\r\n"
                  << "<accountstatus>0</accountstatus>\r\n<mailquota>10485760</mailquota>\r\n"
                  << "<pop3control>0</pop3control>\r\n<imapcontrol>0</imapcontrol>\r\n"
                  << "<netstorecontrol>1</netstorecontrol>\r\n<expiretime>0</expiretime>\r\n</item>\r\n";
        }
        users << "</user>\r\n<useralias/>\r\n</database>\r\n";
        std::ofstream(m_folder / "mailgroup.cfg", std::ios::binary)
            << "<database>\r\n<group/>\r\n</database>\r\n";
    }
    ~ProgramFolder() { fs::remove_all(m_folder); }

  private:
    fs::path m_folder;
};

ProgramFolder& Folder() {
    static ProgramFolder folder;
    return folder;
}

void BM_AuthenticateAccount(benchmark::State& state) {
    Folder();
    const std::string address = "user" + std::to_string(state.range(0));
    for (auto _ : state) {
        int result = AuthenticateAccount(address, "secret", "127.0.0.1", nullptr, "pop3", false, false);
        if (result != 0)
            state.SkipWithError("login refused");
        benchmark::DoNotOptimize(result);
    }
}
// The first, a middle and the last user: the lookup walks the table in file order.
BENCHMARK(BM_AuthenticateAccount)
    ->Arg(0)
    ->Arg(UserCount / 2)
    ->Arg(UserCount - 1)
    ->Unit(benchmark::kMicrosecond);

} // namespace
