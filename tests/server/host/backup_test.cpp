#include "server/outside/backup.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>

#include "server/foundation/serverstate.h"
#include "server/outside/archive.h"
#include "tests/server/host/hostfixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> BsdtarList(const fs::path& archive) {
    std::vector<std::string> names;
    std::string command = "bsdtar -tf '" + archive.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[4096];
    while (pipe && fgets(line, sizeof line, pipe.get())) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '/'))
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A zip whose entry names are written as given.
void WriteCraftedZip(const fs::path& path, const std::vector<std::string>& names) {
    std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(a.get());
    archive_write_open_filename(a.get(), path.c_str());
    for (const std::string& name : names) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 4);
        archive_write_header(a.get(), e);
        archive_write_data(a.get(), "evil", 4);
        archive_entry_free(e);
    }
    archive_write_close(a.get());
}

class BackupTest : public ProgramFolderTest {
  protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        UpdateServerNames([this](ServerNames& n) { n.backupFolder = folder / "backup"; });
        Write("system.cfg", "<database>\r\n<charset>utf-8</charset>\r\n</database>\r\n");
        Write("domain.cfg", "<database>\r\n<domain>\r\n</domain>\r\n</database>\r\n");
        Write("ldap/data/data.mdb", "directory");
        Write("store/alice/INBOX/1.msg", "hello\r\n.\r\n");
        Write("store/example.com/bob@example.com/INBOX/2.msg", "hi\r\n.\r\n");
        Write("store/.hidden/x", "x");
        Write("store/plainfile", "x");
    }
    void TearDown() override {
        UpdateServerNames([](ServerNames& n) { n.backupFolder.clear(); });
        ProgramFolderTest::TearDown();
    }
};

TEST_F(BackupTest, ConfigurationBackupListsAndRestores) {
    fs::remove(folder / "userauth.cfg"); // a store the folder lacks
    ASSERT_TRUE(BackupConfiguration("%Y%m%d"));
    std::string stamp = MakeBackupStamp("%Y%m%d");
    ASSERT_EQ(stamp.size(), 8u);
    fs::path archive = folder / "backup" / (stamp + "_conf.zip");
    std::vector<std::string> names = BsdtarList(archive);
    EXPECT_TRUE(Contains(names, "system.cfg"));
    EXPECT_TRUE(Contains(names, "domain.cfg"));
    EXPECT_TRUE(Contains(names, "ldap/data/data.mdb"));
    EXPECT_FALSE(Contains(names, "userauth.cfg")); // not there, not archived

    EXPECT_NE(ListBackupFiles().find(stamp + "_conf.zip:"), std::string::npos);

    Write("domain.cfg", "changed");
    Write("ldap/data/data.mdb", "changed");
    ASSERT_TRUE(RestoreBackup(stamp + "_conf.zip"));
    EXPECT_EQ(Read("domain.cfg"), "<database>\r\n<domain>\r\n</domain>\r\n</database>\r\n");
    EXPECT_EQ(Read("ldap/data/data.mdb"), "directory");
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().starts_with(".restore")) << e.path();

    EXPECT_TRUE(DeleteBackupFile(stamp + "_conf.zip"));
    EXPECT_FALSE(DeleteBackupFile(stamp + "_conf.zip"));
    EXPECT_EQ(MakeBackupStamp("").find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(BackupTest, MailBackupHoldsOneArchivePerStoreFolder) {
    fs::create_directories(folder / "store/empty");
    // An empty mailbox folder is no failure.
    ASSERT_TRUE(BackupMailStore("%Y%m%d"));
    std::string stamp = MakeBackupStamp("%Y%m%d");
    fs::path mail = folder / "backup" / (stamp + "_mail");
    EXPECT_TRUE(Contains(BsdtarList(mail / "alice.zip"), "INBOX/1.msg"));
    EXPECT_TRUE(Contains(BsdtarList(mail / "example.com.zip"), "bob@example.com/INBOX/2.msg"));
    EXPECT_TRUE(fs::exists(mail / "empty.zip"));
    EXPECT_FALSE(fs::exists(mail / ".hidden.zip"));
    EXPECT_FALSE(fs::exists(mail / "plainfile.zip"));
    // The list offers each mailbox's archive by a name the restore takes.
    std::string list = ListBackupFiles();
    EXPECT_NE(list.find(stamp + "_mail/alice.zip:"), std::string::npos) << list;
    EXPECT_NE(list.find(stamp + "_mail/example.com.zip:"), std::string::npos) << list;

    // It goes back into alice's own folder.
    Write("store/alice/INBOX/1.msg", "changed");
    ASSERT_TRUE(RestoreBackup(stamp + "_mail/alice.zip"));
    EXPECT_EQ(Read("store/alice/INBOX/1.msg"), "hello\r\n.\r\n");
    EXPECT_FALSE(fs::exists(folder / "store/INBOX"));
    for (const fs::directory_entry& e : fs::directory_iterator(folder / "store/alice"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".restore")) << e.path();
    fs::remove_all(folder / "store/example.com");
    ASSERT_TRUE(RestoreBackup(stamp + "_mail/example.com.zip"));
    EXPECT_EQ(Read("store/example.com/bob@example.com/INBOX/2.msg"), "hi\r\n.\r\n");

    // A mail archive named "..._mail.zip" restores into the store root.
    fs::copy_file(mail / "alice.zip", folder / "backup" / "X_MAIL.ZIP");
    ASSERT_TRUE(RestoreBackup("X_MAIL.ZIP"));
    EXPECT_EQ(Read("store/INBOX/1.msg"), "hello\r\n.\r\n");
    EXPECT_TRUE(DeleteBackupFile(stamp + "_mail/alice.zip"));
    EXPECT_FALSE(fs::exists(mail / "alice.zip"));
}

TEST_F(BackupTest, ConfigurationBackupWithoutDirectoryDataSucceeds) {
    fs::remove_all(folder / "ldap/data");
    ASSERT_TRUE(BackupConfiguration("%Y%m%d-nodata"));
    std::vector<std::string> names =
        BsdtarList(folder / "backup" / (MakeBackupStamp("%Y%m%d-nodata") + "_conf.zip"));
    EXPECT_TRUE(Contains(names, "system.cfg"));
    EXPECT_TRUE(Contains(names, "domain.cfg"));
}

TEST_F(BackupTest, ArchivesAndRestoredStoresArePrivate) {
    fs::permissions(folder / "system.cfg", fs::perms(0600));
    fs::permissions(folder / "ldap/data/data.mdb", fs::perms(0600));
    fs::permissions(folder / "domain.cfg", fs::perms(0644));
    ASSERT_TRUE(BackupConfiguration("modes"));
    ASSERT_TRUE(BackupMailStore("modes"));
    auto mode = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all);
    };
    EXPECT_EQ(mode(folder / "backup"), 0700u);
    EXPECT_EQ(mode(folder / "backup/modes_conf.zip"), 0600u);
    EXPECT_EQ(mode(folder / "backup/modes_mail"), 0700u);
    EXPECT_EQ(mode(folder / "backup/modes_mail/alice.zip"), 0600u);

    fs::remove(folder / "system.cfg");
    fs::remove(folder / "domain.cfg");
    fs::remove_all(folder / "ldap/data");
    ASSERT_TRUE(RestoreBackup("modes_conf.zip"));
    EXPECT_EQ(mode(folder / "system.cfg"), 0600u);
    EXPECT_EQ(mode(folder / "domain.cfg"), 0600u); // archived wider, restored the server's alone
    EXPECT_EQ(mode(folder / "ldap/data/data.mdb"), 0600u);
}

TEST_F(BackupTest, NamesOutsideTheBackupFolderAreRefused) {
    Write("backup/keep.zip", "x");
    Write("secret.zip", "x");
    fs::create_symlink(folder / "secret.zip", folder / "backup" / "link.zip");
    for (const char* name : {"../secret.zip", "/etc/passwd", "link.zip", "", ".", "missing.zip"}) {
        EXPECT_FALSE(DeleteBackupFile(name)) << name;
        EXPECT_FALSE(RestoreBackup(name)) << name;
    }
    EXPECT_TRUE(fs::exists(folder / "secret.zip"));
    EXPECT_EQ(ListBackupFiles().find("link.zip"), std::string::npos);
}

TEST_F(BackupTest, CraftedArchivesWriteNothingOutsideTheirTarget) {
    fs::path outside = folder / "outside";
    fs::create_directories(outside / "target");
    const std::vector<std::vector<std::string>> crafted = {
        {"ok.txt", "../escaped.txt"},
        {"ok.txt", (outside / "absolute.txt").string()},
        {"ok.txt", "a/../../escaped.txt"},
        {"ok.txt", "..\\escaped.txt"},
    };
    for (const auto& names : crafted) {
        fs::create_directories(folder / "backup");
        WriteCraftedZip(folder / "backup" / "evil_conf.zip", names);
        CZipDll zip;
        ASSERT_TRUE(zip.LoadUnzip());
        EXPECT_FALSE(zip.Unzip(folder / "backup" / "evil_conf.zip", outside / "target")) << names[1];
        EXPECT_FALSE(RestoreBackup("evil_conf.zip")) << names[1];
        EXPECT_FALSE(fs::exists(outside / "escaped.txt"));
        EXPECT_FALSE(fs::exists(outside / "absolute.txt"));
        EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
    }
    // Limits stop an archive with too many entries.
    WriteCraftedZip(folder / "many.zip", {"a", "b", "c"});
    CZipDll zip;
    zip.LoadUnzip();
    int count = 0;
    EXPECT_FALSE(zip.Unzip(folder / "many.zip", outside / "target", &count, ArchiveLimits{2, 1 << 20}));
    EXPECT_TRUE(zip.Unzip(folder / "many.zip", outside / "target", &count));
    EXPECT_EQ(count, 3);
}

TEST_F(BackupTest, FailedArchiveIsNotReportedDone) {
    UpdateServerNames([this](ServerNames& n) { n.backupFolder = folder / "missing" / "deeper"; });
    EXPECT_FALSE(BackupConfiguration("%Y"));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

} // namespace
