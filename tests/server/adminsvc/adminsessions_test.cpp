#include "server/adminsvc/adminsessions.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "adminfixture.h"

namespace {

class AdminSessionsTest : public AdminFixture {
  protected:
    void WriteSession(const std::string& key, const std::string& address, std::time_t last) {
        m_folder.Write("sessions/sess_" + key, address + "|" + std::to_string(last) + "\nroot\n");
    }
    std::string SessionText(const std::string& key) { return m_folder.Read("sessions/sess_" + key); }
};

const std::string FixedKey = "0123456789abcdef0123456789abcdef";

} // namespace

TEST_F(AdminSessionsTest, CreateRecordsAddressAndAdministratorUnderARandomKey) {
    std::string first = CAdminSessions::Create("root", "127.0.0.1");
    std::string second = CAdminSessions::Create("root", "127.0.0.1");
    EXPECT_TRUE(CAdminSessions::IsWellFormedKey(first));
    // Same administrator, address and second: still two sessions.
    EXPECT_NE(first, second);
    std::string text = SessionText(first);
    EXPECT_EQ(0u, text.find("127.0.0.1|"));
    EXPECT_EQ("root", CAdminSessions::GetUser(first));
    EXPECT_TRUE(CAdminSessions::IsValid(first, "127.0.0.1"));
    // Another address is refused, and the session stays for its own.
    EXPECT_FALSE(CAdminSessions::IsValid(first, "127.0.0.2"));
    EXPECT_TRUE(CAdminSessions::IsValid(first, "127.0.0.1"));
}

TEST_F(AdminSessionsTest, ExpiryAtTheLifetimeAndTouchRestartsIt) {
    std::time_t now = std::time(nullptr);
    const std::string stale = "ffffffffffffffffffffffffffffffff";
    WriteSession(stale, "127.0.0.1", now - CAdminSessions::Lifetime);
    WriteSession(FixedKey, "127.0.0.1", now - CAdminSessions::Lifetime + 10);
    EXPECT_FALSE(CAdminSessions::IsValid(stale, "127.0.0.1"));
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "sessions" / ("sess_" + stale)));

    ASSERT_TRUE(CAdminSessions::IsValid(FixedKey, "127.0.0.1"));
    ASSERT_TRUE(CAdminSessions::Touch(FixedKey));
    std::string text = SessionText(FixedKey);
    long long last = std::stoll(text.substr(text.find('|') + 1));
    EXPECT_GE(last, static_cast<long long>(now));
    EXPECT_EQ("root", CAdminSessions::GetUser(FixedKey)) << "the touch keeps the administrator";
}

TEST_F(AdminSessionsTest, MalformedKeysNeverReachAFile) {
    // A file that a path-bearing key would name if it were joined to the folder.
    m_folder.Write("sess_../escape", "127.0.0.1|99999999999\n");
    m_folder.Write("sessions/sess_ABCDEF0123456789ABCDEF0123456789", "127.0.0.1|99999999999\nroot\n");
    for (const std::string& key :
         std::vector<std::string>{"../escape", "", "ABCDEF0123456789ABCDEF0123456789", FixedKey + "0", "*"}) {
        EXPECT_FALSE(CAdminSessions::IsValid(key, "127.0.0.1")) << key;
        EXPECT_FALSE(CAdminSessions::Delete(key)) << key;
    }
    EXPECT_TRUE(std::filesystem::exists(m_folder.Path() / "sess_../escape"));
}

TEST_F(AdminSessionsTest, LogTagsDoNotShowTheKey) {
    std::string key = CAdminSessions::Create("root", "127.0.0.1");
    std::string tag = CAdminSessions::LogTag(key);
    EXPECT_EQ(8u, tag.size());
    EXPECT_EQ(std::string::npos, key.find(tag));
    EXPECT_EQ(tag, CAdminSessions::LogTag(key));
}

namespace {

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return status.st_mode & 07777;
}

} // namespace

TEST_F(AdminSessionsTest, FolderAndFilesArePrivate) {
    const std::filesystem::path folder = m_folder.Path() / "sessions";
    std::string key = CAdminSessions::Create("root", "127.0.0.1");
    EXPECT_EQ(0700u, ModeOf(folder));
    EXPECT_EQ(0600u, ModeOf(folder / ("sess_" + key)));
    ASSERT_TRUE(CAdminSessions::Touch(key));
    EXPECT_EQ(0600u, ModeOf(folder / ("sess_" + key)));

    // Left open by an earlier version: closed when the sessions are read.
    TempFolder other;
    other.Write("sessions/sess_" + FixedKey, "127.0.0.1|" + std::to_string(std::time(nullptr)) + "\nroot\n");
    ::chmod((other.Path() / "sessions").c_str(), 0755);
    ::chmod((other.Path() / "sessions" / ("sess_" + FixedKey)).c_str(), 0644);
    SetProgramFolder(other.Path());
    EXPECT_TRUE(CAdminSessions::IsValid(FixedKey, "127.0.0.1"));
    EXPECT_EQ(0700u, ModeOf(other.Path() / "sessions"));
    EXPECT_EQ(0600u, ModeOf(other.Path() / "sessions" / ("sess_" + FixedKey)));
    SetProgramFolder(m_folder.Path());
}

TEST_F(AdminSessionsTest, SessionsSurviveARestart) {
    std::string key = CAdminSessions::Create("root", "127.0.0.1");
    ASSERT_TRUE(CAdminSessions::Touch(key));
    // Another program folder and back: the sessions are read again from their files.
    TempFolder other;
    SetProgramFolder(other.Path());
    EXPECT_FALSE(CAdminSessions::IsValid(key, "127.0.0.1"));
    SetProgramFolder(m_folder.Path());
    EXPECT_TRUE(CAdminSessions::IsValid(key, "127.0.0.1"));
    EXPECT_EQ("root", CAdminSessions::GetUser(key));
    EXPECT_TRUE(CAdminSessions::Delete(key));
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "sessions" / ("sess_" + key)));
    EXPECT_FALSE(CAdminSessions::Exists(key));
}

TEST_F(AdminSessionsTest, ManySessionsCostNoFileReadsPerRequest) {
    // Reading every session file on every check made each request cost in
    // proportion to the number of sessions.
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < 3000; ++i) {
        char key[33];
        std::snprintf(key, sizeof key, "%032x", i);
        WriteSession(key, "10.0.0.1", now);
    }
    std::string key = CAdminSessions::Create("root", "127.0.0.1");
    // The thread's own processor time, which a loaded machine does not stretch as it does the
    // wall clock: reading 3000 files per request would take many seconds of it.
    auto cpuTime = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    const auto started = cpuTime();
    for (int request = 0; request < 300; ++request) {
        ASSERT_TRUE(CAdminSessions::IsValid(key, "127.0.0.1"));
        ASSERT_EQ("root", CAdminSessions::GetUser(key));
        ASSERT_TRUE(CAdminSessions::Touch(key));
    }
    EXPECT_LT(cpuTime() - started, std::chrono::seconds(2));
}
