#include "common/configfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/processsettings.h"

namespace fs = std::filesystem;

namespace {
class CTestConfig : public CConfigFile {
  public:
    CTestConfig() : CConfigFile("test.cfg") {}
};

const std::string GoodText = "<database>\r\n<item>\r\n<name>a</name>\r\n</item>\r\n</database>\r\n";

void WriteRaw(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Makes the file look changed a moment later than now, whatever the
// time-stamp granularity of the file system.
void Touch(const fs::path& path, int secondsAhead) {
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(secondsAhead));
}

// Adds one item with the given name to the end of the document.
void AddItem(CXmlDoc& doc, const std::string& name) {
    std::string text = doc.GetDoc();
    text.insert(text.rfind("</database>"), "<item>\r\n<name>" + name + "</name>\r\n</item>\r\n");
    doc.SetDoc(text);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZQ_LOCK_DIR"))
            ::setenv("ZQ_LOCK_DIR", (fs::temp_directory_path() / "zq-test-locks").c_str(), 1);
        m_folder =
            fs::temp_directory_path() / ("zq-configfile-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        SetProgramFolder(m_folder);
        m_path = m_folder / "test.cfg";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
    fs::path m_path;
};
} // namespace

TEST_F(ConfigFileTest, ReadFileTextKeepsEveryByte) {
    std::string text("a\0b\r\nc", 6);
    WriteRaw(m_path, text);
    EXPECT_EQ(ReadFileText(m_path), text);
    EXPECT_EQ(ReadFileText(m_folder / "missing.cfg"), "");

    // Larger than one 10 MB chunk of the old reader.
    std::string big(12 * 1024 * 1024, 'x');
    big[10 * 1024 * 1024] = '\0';
    big.back() = 'z';
    WriteRaw(m_path, big);
    EXPECT_EQ(ReadFileText(m_path), big);
}

TEST_F(ConfigFileTest, WriteFileTextReplacesAndKeepsThePreviousVersionAsBackup) {
    ASSERT_TRUE(WriteFileText(m_path, "first", true));
    ::chmod(m_path.c_str(), 0640);
    ASSERT_TRUE(WriteFileText(m_path, std::string("sec\0ond", 7), true));
    EXPECT_EQ(ReadFileText(m_path), std::string("sec\0ond", 7));
    EXPECT_EQ(ReadFileText(m_folder / "test.cfg.bak"), "first");
    // A store is its owner's alone, whatever mode it was found with.
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(WriteFileText(m_path, "third", false));
    EXPECT_EQ(ReadFileText(m_path), "third");
    EXPECT_EQ(ReadFileText(m_folder / "test.cfg.bak"), "first");

    // No temporary files are left behind.
    size_t files = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(m_folder))
        ++files;
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(WriteFileText(m_folder / "no-such-folder" / "x.cfg", "text", true));
}

// A store someone made readable (or an older installation left so) becomes
// private again at its next save, its backup included; files that are no
// store keep the mode they were given.
TEST_F(ConfigFileTest, AStoreFoundReadableIsWrittenBackPrivate) {
    auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    const auto privateMode = fs::perms::owner_read | fs::perms::owner_write;
    for (const char* name : {"gateway.cfg", "userauth.cfg", "adminuser.cfg", "system.cfg", "domain.cfg",
                             "mailgroup.cfg", "filter.cfg", "monitor.cfg", "service.cfg", "test.cfg"}) {
        const fs::path path = m_folder / name;
        WriteRaw(path, "old secret");
        ::chmod(path.c_str(), 0644);
        ASSERT_TRUE(WriteFileText(path, "new", true)) << name;
        EXPECT_EQ(mode(path), privateMode) << name;
        EXPECT_EQ(ReadFileText(m_folder / (std::string(name) + ".bak")), "old secret");
        EXPECT_EQ(mode(m_folder / (std::string(name) + ".bak")), privateMode) << name;
    }
    const fs::path other = m_folder / "httpd.conf";
    WriteRaw(other, "plain");
    ::chmod(other.c_str(), 0644);
    ASSERT_TRUE(WriteFileText(other, "still plain", true));
    EXPECT_EQ(mode(other), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
}

TEST_F(ConfigFileTest, StoreJoinsItsFileToTheProgramFolder) {
    CTestConfig config;
    EXPECT_EQ(config.GetPath(), m_path);
    EXPECT_EQ(GetStoreFolder(), m_folder / "store");
    SetStoreFolder("/srv/mail");
    EXPECT_EQ(GetStoreFolder(), fs::path("/srv/mail"));
    SetStoreFolder("");
}

TEST_F(ConfigFileTest, LoadReadsTheFileOnlyWhenItChanged) {
    WriteRaw(m_path, GoodText);
    CTestConfig first;
    ASSERT_TRUE(first.Load());
    EXPECT_TRUE(first.WasReloaded());
    EXPECT_EQ(first.GetDoc()->GetDoc(), GoodText);

    CTestConfig unchanged;
    ASSERT_TRUE(unchanged.Load());
    EXPECT_FALSE(unchanged.WasReloaded());
    EXPECT_EQ(unchanged.GetDoc()->GetDoc(), GoodText);

    const std::string edited = "<database>\r\n</database>\r\n";
    WriteRaw(m_path, edited);
    Touch(m_path, 2);
    CTestConfig afterEdit;
    ASSERT_TRUE(afterEdit.Load());
    EXPECT_TRUE(afterEdit.WasReloaded());
    EXPECT_EQ(afterEdit.GetDoc()->GetDoc(), edited);

    CTestConfig forced;
    ASSERT_TRUE(forced.Load(true));
    EXPECT_TRUE(forced.WasReloaded());
}

TEST_F(ConfigFileTest, MissingOrBrokenFileKeepsTheLastGoodContent) {
    WriteRaw(m_path, GoodText);
    CTestConfig config;
    ASSERT_TRUE(config.Load());

    fs::remove(m_path);
    CTestConfig afterDelete;
    EXPECT_FALSE(afterDelete.Load());
    EXPECT_TRUE(afterDelete.WasReloaded());
    EXPECT_EQ(afterDelete.GetDoc()->GetDoc(), GoodText);

    // The next save brings the file back.
    ASSERT_TRUE(afterDelete.Save());
    EXPECT_EQ(ReadFileText(m_path), GoodText);

    // A broken file fails every load and is read again each time.
    WriteRaw(m_path, "<database><item>");
    Touch(m_path, 2);
    EXPECT_FALSE(config.Load());
    EXPECT_EQ(config.GetDoc()->GetDoc(), GoodText);
    CTestConfig broken;
    EXPECT_FALSE(broken.Load());
    EXPECT_TRUE(broken.WasReloaded());
}

TEST_F(ConfigFileTest, SaveSharesTheDocumentAndRefusesAnEmptyOne) {
    CTestConfig empty;
    EXPECT_FALSE(empty.Load());
    EXPECT_FALSE(empty.Save());
    EXPECT_FALSE(fs::exists(m_path));

    CTestConfig writer;
    ASSERT_TRUE(writer.GetDoc()->SetDoc(GoodText));
    ASSERT_TRUE(writer.Save());
    fs::remove(m_path); // the reader must get the saved copy, not the file
    CTestConfig reader;
    EXPECT_FALSE(reader.Load());
    EXPECT_EQ(reader.GetDoc()->GetDoc(), GoodText);
}

TEST_F(ConfigFileTest, TwoProcessesEditingAtOnceBothKeepTheirChanges) {
    WriteRaw(m_path, "<database>\r\n</database>\r\n");
    const int Edits = 100;
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        pid_t pid = ::fork();
        if (pid == 0) {
            CTestConfig config;
            for (int i = 0; i < Edits; ++i) {
                CConfigEdit edit("test.cfg");
                if (!config.Load(true))
                    ::_exit(2);
                AddItem(*config.GetDoc(), "p" + std::to_string(process) + "-" + std::to_string(i));
                if (!config.Save())
                    ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::string text = ReadFileText(m_path);
    EXPECT_EQ(Count(text, "<item>"), 2u * Edits);
    EXPECT_EQ(Count(text, "<name>p0-99</name>"), 1u);
    EXPECT_EQ(Count(text, "<name>p1-99</name>"), 1u);
}

TEST_F(ConfigFileTest, ThreadsEditingAtOnceAllKeepTheirChanges) {
    WriteRaw(m_path, "<database>\r\n</database>\r\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            CTestConfig config;
            for (int i = 0; i < 25; ++i) {
                CConfigEdit edit("test.cfg");
                ASSERT_TRUE(config.Load(true));
                AddItem(*config.GetDoc(), "t" + std::to_string(t) + "-" + std::to_string(i));
                ASSERT_TRUE(config.Save());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    CTestConfig config;
    ASSERT_TRUE(config.Load(true));
    EXPECT_EQ(Count(config.GetDoc()->GetDoc(), "<item>"), 100u);
}

TEST_F(ConfigFileTest, WriterKilledMidSaveLeavesACompleteFile) {
    // Large documents, so that a save is under way most of the time.
    auto document = [](char fill) {
        return "<database>\r\n<item>" + std::string(4 * 1024 * 1024, fill) + "</item>\r\n</database>\r\n";
    };
    ASSERT_TRUE(WriteFileText(m_path, document('a'), true));
    for (int round = 0; round < 5; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            for (int i = 0;; ++i) {
                WriteFileText(m_path, document(i % 2 ? 'b' : 'c'), true);
                if (i == 0) {
                    char c = 'x';
                    (void)!::write(ready[1], &c, 1);
                }
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(1000 * (round * 7 % 20));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        std::string text = ReadFileText(m_path);
        ASSERT_EQ(text.size(), document('a').size()) << "round " << round;
        CXmlDoc doc;
        EXPECT_TRUE(doc.SetDoc(text));
    }
}
