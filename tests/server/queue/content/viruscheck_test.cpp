// The virus check: parts written into a part folder, archives unpacked, and
// the three scanner back-ends.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <set>
#include <thread>

#include "common/digests.h"
#include "common/processsettings.h"
#include "server/foundation/logging.h"
#include "server/outside/archive.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/store/workfolder.h"
#include "tests/server/queue/queuefixture.h"

namespace fs = std::filesystem;

namespace {
// A command-line scanner: prints one line per file of the folder it is given.
const char* const ScannerScript = R"(import os, sys, time
folder = sys.argv[1]
mode = sys.argv[2] if len(sys.argv) > 2 else ""
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "scanner.runs"), "a") as runs:
    runs.write("x")
if mode == "hang":
    time.sleep(60)
# One message the scanner never finishes, beside others.
for root, dirs, files in os.walk(folder):
    if any(b"HANG-MARK" in open(os.path.join(root, name), "rb").read() for name in files):
        time.sleep(60)
if mode == "slow":
    time.sleep(2.5)
for root, dirs, files in os.walk(folder):
    for name in sorted(files):
        path = os.path.join(root, name)
        data = open(path, "rb").read()
        if b"LIMIT-MARK" in data:
            print(path + ": Heuristics.Limits.Exceeded.MaxFileSize FOUND")
        elif b"VIRUS-MARK" in data:
            print(path + ": Marked FOUND" if mode != "unnamed" else "Marked FOUND")
        elif mode not in ("unnamed", "onlyfound"):
            print(path + ": OK")
if mode == "error":
    sys.exit(2)
if mode == "liberror":
    sys.stderr.write("LibClamAV Error: Can't create temporary directory for scan: /nowhere/x\n")
if mode == "fileerror":
    print(folder + "/a.txt: Can't create temporary directory ERROR")
if mode == "pause":
    print("Press any key to continue . . .")
    sys.stdout.flush()
    time.sleep(60)
)";

// One entry of a packed test file: zeros, then a tail, so that it packs far
// smaller than it unpacks.
struct PackedEntry {
    std::string name;
    size_t zeros = 0;
    std::string tail;
};

la_ssize_t AppendTo(struct archive*, void* out, const void* data, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// An archive (format "zip", "pax") or a bare compressed stream (format
// "raw" with a filter such as "gzip"), made in memory.
std::string Pack(const char* format, const char* filter, const std::vector<PackedEntry>& entries,
                 const char* options = "") {
    std::string out;
    std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(), archive_write_free);
    EXPECT_EQ(ARCHIVE_OK, archive_write_set_format_by_name(writer.get(), format));
    if (*filter) {
        EXPECT_EQ(ARCHIVE_OK, archive_write_add_filter_by_name(writer.get(), filter));
    }
    if (*options) {
        EXPECT_EQ(ARCHIVE_OK, archive_write_set_options(writer.get(), options));
    }
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    EXPECT_EQ(ARCHIVE_OK, archive_write_open(writer.get(), &out, nullptr, AppendTo, nullptr));
    const std::string zeros(65536, '\0');
    for (const PackedEntry& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.zeros + e.tail.size()));
        EXPECT_EQ(ARCHIVE_OK, archive_write_header(writer.get(), entry.get()));
        for (size_t left = e.zeros; left > 0;) {
            size_t n = std::min(left, zeros.size());
            archive_write_data(writer.get(), zeros.data(), n);
            left -= n;
        }
        archive_write_data(writer.get(), e.tail.data(), e.tail.size());
    }
    EXPECT_EQ(ARCHIVE_OK, archive_write_close(writer.get()));
    return out;
}

std::string Gzip(const std::string& content) {
    return Pack("raw", "gzip", {{"data", 0, content}});
}
} // namespace

class VirusCheckTest : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        Write("scanner.py", ScannerScript);
        m_settings.exepath = "/usr/bin/python3";
        m_settings.commandline = (m_folder / "scanner.py").string() + " %TEMPDIR%";
        m_settings.found = "FOUND";
        m_settings.waittimeout = 20;
    }
    static std::string Multipart(const std::vector<std::pair<std::string, std::string>>& parts) {
        std::string body;
        for (const auto& [name, content] : parts) {
            body += "--b\r\nContent-Type: application/octet-stream";
            if (!name.empty())
                body += "; name=\"" + name + "\"";
            body += "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + EncodeBase64(content) + "\r\n";
        }
        return body + "--b--\r\n";
    }
    static constexpr const char* MultipartHeader =
        "Subject: parts\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n";
    int Scan(const StagedQueueMessage& m, std::string& log, std::string& report) {
        log.clear();
        report.clear();
        return ScanMessageParts(m.headerPath, m.msgPath, m_settings, log, report);
    }
    bool TempIsEmpty() { return fs::is_empty(Queue() / "temp"); }
    // The test scanner in the settings the queue reads, with its mode; the
    // postmaster carol is warned of what it finds.
    void WarnCarol(const std::string& mode) {
        Write("system.cfg", "<database><antivirussetup><active>1</active><usetype>0</usetype>"
                            "<exepath>/usr/bin/python3</exepath><commandline>" +
                                (m_folder / "scanner.py").string() + " %TEMPDIR% " + mode +
                                "</commandline><found>FOUND</found><notifypostmaster>1</notifypostmaster>"
                                "</antivirussetup><smtpoption><option><bouncemailaddress>carol@main.com"
                                "</bouncemailaddress></option></smtpoption></database>");
        LoadDeliverySettings();
    }

    AntiVirusSettings m_settings;
};

TEST_F(VirusCheckTest, CommandLineScannerSeesEveryPartAndItsVerdictCounts) {
    std::string log, report;
    auto clean = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}, {"", "world"}}));
    EXPECT_EQ(ScanClean, Scan(clean, log, report));
    EXPECT_NE(std::string::npos, report.find("a.txt: OK"));
    EXPECT_NE(std::string::npos, report.find("part1.eml: OK"));
    // No path of ours in the report.
    EXPECT_EQ(std::string::npos, report.find(Queue().string()));

    // Two parts of one name: both are written and scanned.
    auto twins = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}, {"a.txt", "VIRUS-MARK"}}));
    EXPECT_EQ(ScanVirus, Scan(twins, log, report));

    // A single-part message is scanned too.
    auto single = EnqueueMessage("Subject: one\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
                                 "Content-Transfer-Encoding: base64\r\n",
                                 EncodeBase64("xx VIRUS-MARK xx"));
    EXPECT_EQ(ScanVirus, Scan(single, log, report));
    EXPECT_NE(std::string::npos, report.find("x.bin: Marked FOUND"));

    // Names from the message never leave the part folder.
    auto evil = EnqueueMessage(MultipartHeader,
                               Multipart({{"../../evil.txt", "VIRUS-MARK"}, {"..", "x"}, {".hidden", "y"}}));
    EXPECT_EQ(ScanVirus, Scan(evil, log, report));
    EXPECT_NE(std::string::npos, report.find("evil.txt: Marked FOUND"));
    EXPECT_FALSE(fs::exists(Queue() / "evil.txt"));
    EXPECT_FALSE(fs::exists(m_folder / "evil.txt"));
    EXPECT_TRUE(TempIsEmpty());

    // The found text in a clean file's name is no verdict.
    auto named = EnqueueMessage(MultipartHeader, Multipart({{"LOST_AND_FOUND.pdf", "clean"}}));
    EXPECT_EQ(ScanClean, Scan(named, log, report));
    EXPECT_NE(std::string::npos, report.find("LOST_AND_FOUND.pdf: OK"));

    // Nested parts and attached messages are taken apart down to their leaves.
    const std::string hidden = "Content-Type: application/octet-stream; name=\"deep.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" +
                               EncodeBase64("xx VIRUS-MARK xx") + "\r\n";
    const std::string inner =
        "Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n" + hidden + "--in--\r\n";
    for (const std::string& wrapped : {"--b\r\n" + inner + "--b--\r\n",
                                       "--b\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "--b--\r\n"}) {
        ASSERT_EQ(std::string::npos, wrapped.find("VIRUS-MARK"));
        auto nested = EnqueueMessage(MultipartHeader, wrapped);
        EXPECT_EQ(ScanVirus, Scan(nested, log, report)) << wrapped;
        EXPECT_NE(std::string::npos, report.find("deep.bin: Marked FOUND")) << report;
    }

    // A clean exit status is not overruled by a report that lacks the
    // notfound text (a scanner that prints only what it finds).
    m_settings.found.clear();
    m_settings.notfound = "all clean";
    EXPECT_EQ(ScanClean, Scan(clean, log, report));
}

TEST_F(VirusCheckTest, ScannerThatFailsHangsOrIsMissingGivesNoVerdict) {
    std::string log, report;
    auto m = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "VIRUS-MARK"}}));
    AntiVirusSettings saved = m_settings;
    m_settings.commandline = (m_folder / "scanner.py").string();
    EXPECT_EQ(ScanFailed, Scan(m, log, report));
    EXPECT_EQ("Anti-Virus command line parameter not find %TEMPDIR%", log);

    m_settings = saved;
    m_settings.exepath = (m_folder / "no-such-scanner").string();
    EXPECT_EQ(ScanFailed, Scan(m, log, report));
    EXPECT_EQ("not get anti-virus program result", log);

    // A scanner that answers with an error status gives no verdict, whatever it printed.
    m_settings = saved;
    m_settings.commandline += " error";
    EXPECT_EQ(ScanFailed, Scan(m, log, report));
    EXPECT_EQ(0u, log.find("anti-virus program failed (exit code 2)")) << log;

    // A clean status with an error beside the verdicts: it passed what it
    // did not check. A virus it found all the same stops the message.
    auto clean = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}}));
    for (const char* mode : {" liberror", " fileerror"}) {
        m_settings = saved;
        m_settings.commandline += mode;
        EXPECT_EQ(ScanFailed, Scan(clean, log, report)) << mode;
        EXPECT_EQ(0u, log.find("the anti-virus program reported an error: ")) << log;
        EXPECT_NE(std::string::npos, log.find("Can't create temporary directory")) << log;
        EXPECT_EQ(ScanVirus, Scan(m, log, report)) << mode;
    }
    m_settings = saved;
    Write("error-to-report.py", "import sys\nsys.stderr.write('LibClamAV Error: cl_load(): no database\\n')\n"
                                "open(sys.argv[2], 'w').write('x: OK\\n')\n");
    m_settings.commandline = (m_folder / "error-to-report.py").string() + " %TEMPDIR% %REPORTFILE%";
    EXPECT_EQ(ScanFailed, Scan(clean, log, report));
    EXPECT_EQ("the anti-virus program reported an error: LibClamAV Error: cl_load(): no database", log);
    // Told to write a report, it wrote none.
    m_settings.commandline = (m_folder / "scanner.py").string() + " %TEMPDIR% --log=%REPORTFILE%";
    EXPECT_EQ(ScanFailed, Scan(clean, log, report));
    EXPECT_EQ("not get anti-virus program result", log);

    // A scanner that hangs is killed at its time limit.
    m_settings = saved;
    m_settings.commandline += " hang";
    m_settings.waittimeout = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ScanFailed, Scan(m, log, report));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Killed and reaped: no process of that scanner is left.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline = Read(entry.path() / "cmdline");
        EXPECT_EQ(std::string::npos, cmdline.find((m_folder / "scanner.py").string())) << entry.path();
    }
    EXPECT_TRUE(TempIsEmpty());

    // A scanner that waits for a key: what it printed before is judged, and it is stopped.
    m_settings = saved;
    m_settings.commandline += " pause";
    m_settings.waittimeout = 1;
    EXPECT_EQ(ScanFailed, Scan(m, log, report));
}

// A scanner slower to start than the wait (clamscan loading its signatures)
// gives no verdict at first; the message's next scans have longer.
TEST_F(VirusCheckTest, AScanThatRanOutOfTimeHasLongerNextTime) {
    m_settings.commandline += " slow";
    m_settings.waittimeout = 1;
    auto m = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "VIRUS-MARK"}}));
    std::string log, report;
    EXPECT_EQ(ScanFailed, ScanMessageParts(m.headerPath, m.msgPath, m_settings, log, report, 0));
    EXPECT_EQ("anti-virus program did not finish in 2 seconds", log);
    EXPECT_TRUE(IsScanTimeOut(log));
    log.clear();
    EXPECT_EQ(ScanVirus, ScanMessageParts(m.headerPath, m.msgPath, m_settings, log, report, 2));
    EXPECT_EQ("", log);
    EXPECT_TRUE(TempIsEmpty());
}

TEST(ScanAllowance, GrowsWithTheWorkAndEachTimeOut) {
    constexpr uint64_t MB = 1 << 20;
    struct Row {
        int wait;
        uint64_t bytes, files;
        int timeOuts, seconds;
    } rows[] = {
        {0, 0, 0, 0, 30},            // not set: 30
        {-5, 0, 0, 0, 30},           // nonsense: 30
        {30, 1, 1, 0, 31},           // any content: a second more
        {30, 50 * MB, 5000, 0, 130}, // 50 MB in 5,000 files
        {30, 0, 0, 1, 60},           // doubled at each time-out
        {30, 0, 0, 3, 240},          // ... up to eight times
        {30, 0, 0, 9, 240},
        {2147483647, 4000 * MB, 0, 3, 86400}, // never past a day, never overflowing
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.seconds, ScanAllowance(r.wait, r.bytes, r.files, r.timeOuts))
            << r.wait << " " << r.bytes << " " << r.files << " " << r.timeOuts;
}

TEST(ScannerArguments, ClamdIsHandedTheFilesItMayNotRead) {
    AntiVirusSettings s;
    s.exepath = "/usr/bin/clamdscan";
    s.commandline = "--no-summary %TEMPDIR%";
    EXPECT_EQ(MakeScannerArguments(s, "p1", ""),
              (std::vector<std::string>{"/usr/bin/clamdscan", "--stream", "--no-summary", "p1"}));
    s.commandline = "--fdpass %TEMPDIR%";
    EXPECT_EQ(MakeScannerArguments(s, "p1", ""),
              (std::vector<std::string>{"/usr/bin/clamdscan", "--fdpass", "p1"}));
    // clamscan reports what it skipped at its limits; an explicit choice stays.
    s.exepath = "/usr/bin/clamscan";
    s.commandline = "-r %TEMPDIR%";
    EXPECT_EQ(MakeScannerArguments(s, "p1", ""),
              (std::vector<std::string>{"/usr/bin/clamscan", "--alert-exceeds-max=yes", "-r", "p1"}));
    s.commandline = "--alert-exceeds-max=no -r %TEMPDIR%";
    EXPECT_EQ(MakeScannerArguments(s, "p1", ""),
              (std::vector<std::string>{"/usr/bin/clamscan", "--alert-exceeds-max=no", "-r", "p1"}));
    // Its file limits cover the largest file handed over (the message),
    // unless the command line sets them.
    const uint64_t MB = 1 << 20;
    struct Case {
        const char* commandline;
        uint64_t largest;
        std::vector<std::string> argv;
    } cases[] = {
        {"-r %TEMPDIR%",
         100 * MB,
         {"/usr/bin/clamscan", "--max-scansize=600M", "--alert-exceeds-max=yes", "-r", "p1"}},
        {"-r %TEMPDIR%",
         110 * MB - 5,
         {"/usr/bin/clamscan", "--max-scansize=620M", "--max-filesize=110M", "--alert-exceeds-max=yes", "-r",
          "p1"}},
        {"-r --max-filesize=200M %TEMPDIR%",
         150 * MB,
         {"/usr/bin/clamscan", "--max-scansize=700M", "--alert-exceeds-max=yes", "-r", "--max-filesize=200M",
          "p1"}},
        {"-r %TEMPDIR%",
         3000 * MB,
         {"/usr/bin/clamscan", "--max-scansize=4000M", "--max-filesize=2047M", "--alert-exceeds-max=yes",
          "-r", "p1"}},
    };
    for (const Case& c : cases) {
        s.commandline = c.commandline;
        EXPECT_EQ(MakeScannerArguments(s, "p1", "", c.largest), c.argv) << c.commandline << " " << c.largest;
    }
}

TEST_F(VirusCheckTest, ArchivesAreUnpackedByTheirContent) {
    // Unpacked whatever their name, and again while what came out is an
    // archive or a stream: the mark is only seen at the bottom.
    const std::string zip = Pack("zip", "", {{"inner.txt", 2000, "VIRUS-MARK"}});
    std::string deep = zip;
    for (int level = 0; level < 14; ++level)
        deep = Gzip(deep);
    // A 7-Zip archive behind 300 KB of text, where no reader looks for it.
    std::string text;
    for (int line = 0; text.size() < 300000; ++line)
        text += "line " + std::to_string(line) + " of the notes\n";
    const std::string behind =
        text + Pack("7zip", "", {{"eicar.com", 2000, "VIRUS-MARK"}}, "7zip:compression=bzip2") + text;
    struct Case {
        const char *what, *name;
        std::string content;
        const char* found;
    } cases[] = {
        {"zip", "report.final.ZIP", zip, "report.final_ZIP/inner.txt: Marked FOUND"},
        {"zip under another name", "notes.dat", zip, "notes_dat/inner.txt: Marked FOUND"},
        {"7-Zip", "tool.zipx", Pack("7zip", "", {{"inner.txt", 2000, "VIRUS-MARK"}}),
         "tool_zipx/inner.txt: Marked FOUND"},
        {"tar in xz", "logs", Pack("pax", "xz", {{"a/b.log", 2000, "VIRUS-MARK"}}),
         "logs_/logs_data/a/b.log: Marked FOUND"},
        {"lone gzip stream", "app.log.gz", Gzip(std::string(5000, 'x') + "VIRUS-MARK"),
         "app.log_gz/app.log: Marked FOUND"},
        {"7-Zip (BZip2) in a zip", "box.zip",
         Pack("zip", "",
              {{"readme.txt", 0, "hi"},
               {"tool.7z", 0,
                Pack("7zip", "", {{"eicar.com", 2000, "VIRUS-MARK"}}, "7zip:compression=bzip2")}}),
         "box_zip/tool_7z/eicar.com: Marked FOUND"},
        {"zip in a tar in gzip", "box.tar.gz", Pack("pax", "gzip", {{"in/tool.zip", 0, zip}}),
         "box.tar_gz/box_tar/in/tool_zip/inner.txt: Marked FOUND"},
        {"zip in 14 gzip streams", "deep.gz", deep, "_/inner.txt: Marked FOUND"},
        {"7-Zip behind text", "notes.txt", behind, "notes_txt/eicar.com: Marked FOUND"},
        {"7-Zip behind text in a tar in gzip", "notes.tgz", Pack("ustar", "gzip", {{"notes.txt", 0, behind}}),
         "notes_tgz/notes_/notes_txt/eicar.com: Marked FOUND"},
        {"an entry whose name leaves the folder", "odd.tgz",
         Pack("ustar", "gzip", {{"../../up.txt", 0, "VIRUS-MARK"}}), "odd_tgz/odd_/up.txt: Marked FOUND"},
        {"entries whose names clash", "clash.tgz",
         Pack("ustar", "gzip", {{"a", 0, "x"}, {"a", 0, "y"}, {"a/b.txt", 0, "VIRUS-MARK"}}),
         "_b.txt: Marked FOUND"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::string::npos, c.content.find("VIRUS-MARK")) << c.what;
        auto m = EnqueueMessage(MultipartHeader, Multipart({{c.name, c.content}}));
        std::string log, report;
        m_settings.extractattach = 0;
        EXPECT_EQ(ScanClean, Scan(m, log, report)) << c.what << log;
        m_settings.extractattach = 1;
        EXPECT_EQ(ScanVirus, Scan(m, log, report)) << c.what << log;
        EXPECT_NE(std::string::npos, report.find(c.found)) << c.what << report;
    }
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(VirusCheckTest, WhatAScannerWouldSkipOrCannotReadIsNeverPassedAsClean) {
    // A scanner skips what lies past its limits (a file over 100 MB, more
    // than 400 MB or 10,000 files in all, nesting past its depth) and answers
    // clean: such a part cannot be scanned, whatever its name or packing, nor
    // can an archive or stream read only in part.
    m_settings.extractattach = 1;
    const size_t pad = 101u << 20;
    const std::string padded = Pack("zip", "", {{"pad.bin", pad, "VIRUS-MARK"}});
    const std::string gzipped = Pack("raw", "gzip", {{"pad.bin", pad, "VIRUS-MARK"}});
    const std::string seven = Pack("7zip", "", {{"pad.bin", pad, "VIRUS-MARK"}});
    const std::string tooLarge = "the archive is too large when unpacked to be scanned: ";
    const std::string unreadable = "the archive cannot be read to its end to be scanned: ";
    // A zip whose method no reader knows: the stored entry's method made 99.
    std::string unknown = Pack("zip", "", {{"a.txt", 0, "VIRUS-MARK"}});
    for (size_t at = 0; (at = unknown.find("PK", at)) != std::string::npos; at += 2)
        if (unknown.compare(at + 2, 2, "\x03\x04") == 0)
            unknown[at + 8] = 97;
        else if (unknown.compare(at + 2, 2, "\x01\x02") == 0)
            unknown[at + 10] = 97;
    struct Case {
        const char* what;
        std::string name, content, log;
    } cases[] = {
        {"zip", "padded.zip", padded, tooLarge + "a file in it is larger than 100 MB"},
        {"zip under another name", "padded.doc", padded, tooLarge + "a file in it is larger than 100 MB"},
        {"gzip without a telling name", "", gzipped, tooLarge + "a file in it is larger than 100 MB"},
        {"tar in bzip2", "logs.tar.bz2", Pack("pax", "bzip2", {{"a.txt", 10, "x"}, {"pad.bin", pad, "V"}}),
         tooLarge + "a file in it is larger than 100 MB"},
        {"gzip in a zip", "outer.zip", Pack("zip", "", {{"inner.gz", 0, gzipped}}),
         tooLarge + "a file in it is larger than 100 MB"},
        {"7-Zip in a zip (read from a temporary file)", "outer.zip",
         Pack("zip", "", {{"readme.txt", 0, "hi"}, {"inner.7z", 0, seven}}),
         tooLarge + "a file in it is larger than 100 MB"},
        {"zip behind a prefix in a tar", "box.tar",
         Pack("ustar", "",
              {{"tool.bin", 0,
                "\x7f"
                "ELF" +
                    padded}}),
         tooLarge + "a file in it is larger than 100 MB"},
        {"zip behind a gzip member", "notes.gz", Gzip("note") + padded,
         unreadable + "data follows the end of a compressed stream"},
        {"more in all than scanners read", "many.zip",
         Pack("zip", "", std::vector<PackedEntry>(5, PackedEntry{"same.bin", 90u << 20, ""})),
         tooLarge + "more than 400 MB in all"},
        {"more files than scanners open", "files.zip",
         Pack("zip", "", std::vector<PackedEntry>(10001, PackedEntry{"f", 0, ""})),
         tooLarge + "more than 10000 files"},
        {"unknown method", "odd.zip", unknown, unreadable},
        {"data after a gzip stream", "small.gz", Gzip("note") + "trailing",
         unreadable + "data follows the end of a compressed stream"},
        {"a gzip cut short", "cut.gz", gzipped.substr(0, gzipped.size() / 2), unreadable},
        {"a message as a file", "fwd.eml",
         "Subject: fwd\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n"
         "--in\r\nContent-Type: application/gzip\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             EncodeBase64(gzipped) + "\r\n--in--\r\n",
         tooLarge + "a file in it is larger than 100 MB"},
    };
    std::string log, report;
    // An attached message sent in base64 is decoded before it is walked.
    auto attached =
        EnqueueMessage(MultipartHeader, "--b\r\nContent-Type: message/rfc822\r\n"
                                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                                            EncodeBase64(std::end(cases)[-1].content) + "\r\n--b--\r\n");
    EXPECT_EQ(ScanFailed, Scan(attached, log, report));
    EXPECT_EQ(0u, log.find(tooLarge)) << log;
    for (const Case& c : cases) {
        auto m = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}, {c.name, c.content}}));
        EXPECT_EQ(ScanFailed, Scan(m, log, report)) << c.what;
        EXPECT_EQ(0u, log.find(c.log)) << c.what << ": " << log;
        EXPECT_EQ(std::string::npos, report.find("FOUND")) << c.what;
    }
    // Packed inside one another deeper than scanners go, or than the library decodes.
    for (int levels : {20, 30}) {
        std::string deep = "hello";
        for (int level = 0; level < levels; ++level)
            deep = Gzip(deep);
        for (const auto& part : {std::pair<std::string, std::string>{"deep.gz", deep},
                                 {"deep.zip", Pack("zip", "", {{"in.gz", 0, deep}})}}) {
            auto tooDeep = EnqueueMessage(MultipartHeader, Multipart({part}));
            EXPECT_EQ(ScanFailed, Scan(tooDeep, log, report)) << levels << part.first;
            EXPECT_EQ("the archive is nested too deeply to be scanned", log) << levels << part.first;
        }
    }
    // The scanner's own report that it stopped at a limit is no verdict
    // either; a find beside it is a virus all the same, as is one beside a
    // part we could not measure.
    auto limit = EnqueueMessage(MultipartHeader, Multipart({{"a.bin", "LIMIT-MARK"}}));
    EXPECT_EQ(ScanFailed, Scan(limit, log, report));
    EXPECT_EQ(0u, log.find("the anti-virus program stopped at its limits: ")) << log;
    EXPECT_NE(std::string::npos, log.find("a.bin: Heuristics.Limits.Exceeded.MaxFileSize FOUND")) << log;
    auto both =
        EnqueueMessage(MultipartHeader, Multipart({{"a.bin", "LIMIT-MARK"}, {"b.com", "VIRUS-MARK"}}));
    EXPECT_EQ(ScanVirus, Scan(both, log, report));
    auto beside =
        EnqueueMessage(MultipartHeader, Multipart({{"zeros.zip", padded}, {"eicar.com", "VIRUS-MARK"}}));
    EXPECT_EQ(ScanVirus, Scan(beside, log, report));
    EXPECT_NE(std::string::npos, report.find("eicar.com: Marked FOUND")) << report;

    // Within the limits: scanned as always, and unpacked where we unpack.
    std::string text;
    for (int line = 0; text.size() < 200000; ++line)
        text += "line " + std::to_string(line) + ": " + EncodeBase64(std::to_string(line * 7919)) + "\n";
    std::string nested = "hello";
    for (int level = 0; level < 8; ++level)
        nested = Gzip(nested);
    auto within = EnqueueMessage(
        MultipartHeader,
        Multipart({{"text.gz", Gzip(text)},
                   {"nested.gz", nested},
                   {"two members.gz", Gzip("one") + Gzip("two")},
                   {"blank.zip", Pack("zip", "", {{"blank.bmp", 60u << 20, ""}})},
                   {"sources.zip", Pack("zip", "", std::vector<PackedEntry>(6000, {"f", 0, "x"}))},
                   {"small.zip", Pack("zip", "", {{"note.txt", 50000, "VIRUS-MARK"}})}}));
    EXPECT_EQ(ScanVirus, Scan(within, log, report)) << log;
    EXPECT_NE(std::string::npos, report.find("small_zip/note.txt: Marked FOUND")) << report;
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(VirusCheckTest, HeaderFieldsAreScannedAsWrittenAndDecoded) {
    std::string log, report;
    auto encoded =
        EnqueueMessage("Subject: =?utf-8?b?" + EncodeBase64("hi VIRUS-MARK") + "?=\r\n", "hello\r\n");
    EXPECT_EQ(ScanVirus, Scan(encoded, log, report));
    EXPECT_NE(std::string::npos, report.find("header.txt: Marked FOUND")) << report;
    auto clean = EnqueueMessage("Subject: =?utf-8?b?" + EncodeBase64("hi there") + "?=\r\n", "hello\r\n");
    EXPECT_EQ(ScanClean, Scan(clean, log, report));
}

TEST_F(VirusCheckTest, PluginBackEnd) {
    m_settings.usetype = 1;
    m_settings.apidllpath = AV_TEST_PLUGIN;
    std::string log, report;
    auto clean = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}}));
    auto virus = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}, {"b.txt", "VIRUS-MARK"}}));
    auto broken = EnqueueMessage(MultipartHeader, Multipart({{"engine-error", "x"}}));
    EXPECT_EQ(ScanClean, Scan(clean, log, report));
    EXPECT_EQ("", log + report);
    EXPECT_EQ(ScanVirus, Scan(virus, log, report));
    EXPECT_EQ("Test.Mark found in b.txt", report);
    EXPECT_EQ(ScanFailed, Scan(broken, log, report));
    EXPECT_EQ("engine broken", log);
    m_settings.apidllpath = (m_folder / "missing.so").string();
    EXPECT_EQ(ScanFailed, Scan(clean, log, report));
    EXPECT_EQ("load anti-virus plug-in failure", log);
}

TEST_F(VirusCheckTest, ResidentScannerThatRemovesAFileIsAVirus) {
    m_settings.usetype = 2;
    m_settings.waittimeout = 300;
    std::atomic<bool> stop{false};
    // The on-access scanner: removes marked files as they appear. The scan's
    // folder can vanish under it at any step, so no step may throw.
    std::thread resident([&] {
        while (!stop) {
            std::error_code walk, ec;
            for (fs::recursive_directory_iterator it(Queue() / "temp", walk), end; !walk && it != end;
                 it.increment(walk))
                if (it->is_regular_file(ec) && Read(it->path()).find("VIRUS-MARK") != std::string::npos)
                    fs::remove(it->path(), ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string log, report;
    auto clean = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}}));
    auto virus = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}, {"b.txt", "VIRUS-MARK"}}));
    int cleanVerdict = Scan(clean, log, report);
    int virusVerdict = Scan(virus, log, report);
    stop = true;
    resident.join();
    EXPECT_EQ(ScanClean, cleanVerdict);
    EXPECT_EQ(ScanVirus, virusVerdict);
    EXPECT_EQ("anti-virus killed the attachment(s) with infected virus, file: \r\nb.txt\r\n", report);
}

TEST_F(VirusCheckTest, QueueDropsInfectedMailWithWarningsAndHoldsMailItCannotScan) {
    Write("system.cfg", "<database><antivirussetup><active>1</active><usetype>0</usetype>"
                        "<exepath>/usr/bin/python3</exepath><commandline>" +
                            (m_folder / "scanner.py").string() +
                            " %TEMPDIR%</commandline><found>FOUND</found><notifysender>1</notifysender>"
                            "<notifypostmaster>1</notifypostmaster></antivirussetup>"
                            "<smtpoption><option><bouncemailaddress>carol@main.com</bouncemailaddress>"
                            "</option></smtpoption></database>");
    LoadDeliverySettings();
    auto infected = EnqueueMessage(MultipartHeader, Multipart({{"b.txt", "VIRUS-MARK"}}), {"alice@main.com"},
                                   "bob@other.com");
    EXPECT_EQ(PassResult::Finished, Process(infected));
    DrainQueue();
    EXPECT_TRUE(Messages("alice").empty());
    ASSERT_EQ(1u, Messages("carol").size()); // the postmaster's warning
    EXPECT_NE(std::string::npos, Read(Messages("carol")[0]).find("b.txt: Marked FOUND"));
    ASSERT_EQ(1u, Messages("bob@other.com").size()); // the sender's

    // A scanner that cannot run: the message waits, unscanned mail is never delivered.
    Write("system.cfg", "<database><antivirussetup><active>1</active>"
                        "<exepath>/nonexistent/scanner</exepath><commandline>%TEMPDIR%</commandline>"
                        "<found>FOUND</found></antivirussetup></database>");
    std::filesystem::last_write_time(m_folder / "system.cfg",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    LoadDeliverySettings();
    auto waiting = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}}));
    EXPECT_EQ(PassResult::Kept, Process(waiting));
    EXPECT_EQ(PassResult::Kept, Process(waiting, false)); // not due before the retry interval
    EXPECT_TRUE(Messages("alice").empty());
    EXPECT_NE(std::string::npos, Read(waiting.statusPath).find("<flag>0</flag>"));
}

// The message's own scan judges the fields, where its report names each
// file and what it found in it; a report that names no file, or only those
// with a finding, has them scanned on their own.
TEST_F(VirusCheckTest, VirusWarningQuotesTheFieldsToFindTheMessageByLessWhatWasFound) {
    // Each message carries the mark in its body, and in one header field.
    const std::string fields[] = {
        "Subject: look VIRUS-MARK\r\n",
        "Subject: =?utf-8?B?" + EncodeBase64("VIRUS-MARK") + "?=\r\n",
        "To: dave@main.com,\r\n VIRUS-MARK <x@far.org>\r\n",
        "X-Note: VIRUS-MARK\r\n",
    };
    struct Scanner {
        const char* mode;
        bool namesEachFile;
    } scanners[] = {{"", true}, {"unnamed", false}, {"onlyfound", false}};
    for (const Scanner& scanner : scanners) {
        SCOPED_TRACE(scanner.mode);
        WarnCarol(scanner.mode);
        for (const fs::path& path : Messages("carol"))
            fs::remove(path);
        fs::remove(m_folder / "scanner.runs");
        for (size_t i = 0; i < std::size(fields); ++i) {
            const std::string id = "<case" + std::to_string(i) + "@test>";
            auto m = EnqueueMessage("Received: from far.org\r\nFrom: Bob <bob@other.com>\r\nSubject: case " +
                                        std::to_string(i) + "\r\n" + fields[i] +
                                        "Date: Mon, 01 Jan 2024 00:00:00 +0000\r\nMessage-ID: " + id +
                                        "\r\nTo: alice@main.com\r\nContent-Type: text/plain\r\n",
                                    "VIRUS-MARK\r\n", {"alice@main.com"}, "bob@other.com");
            EXPECT_EQ(PassResult::Finished, Process(m));
        }
        // A mark in the header: the fields are judged in one more start of
        // a scanner whose report names each file, in more of the others.
        size_t runs = Read(m_folder / "scanner.runs").size();
        if (scanner.namesEachFile) {
            EXPECT_EQ(2 * std::size(fields), runs);
        } else {
            EXPECT_GT(runs, 2 * std::size(fields));
        }
        // A clean header: the message's own scan clears the fields where the
        // report names its files.
        auto bodyOnly =
            EnqueueMessage("From: Bob <bob@other.com>\r\nSubject: case body\r\nTo: alice@main.com\r\n"
                           "Content-Type: text/plain\r\n",
                           "VIRUS-MARK\r\n", {"alice@main.com"}, "bob@other.com");
        EXPECT_EQ(PassResult::Finished, Process(bodyOnly));
        if (scanner.namesEachFile) {
            EXPECT_EQ(runs + 1, Read(m_folder / "scanner.runs").size());
        }
        DrainQueue();
        EXPECT_TRUE(Messages("alice").empty());
        std::vector<std::string> warnings;
        for (const fs::path& path : Messages("carol")) {
            std::string warning = Read(path);
            if (warning.find("Subject: case body\r\n") == std::string::npos)
                warnings.push_back(warning);
        }
        ASSERT_EQ(std::size(fields), warnings.size());
        for (const std::string& warning : warnings) {
            EXPECT_EQ(std::string::npos, warning.find("VIRUS-MARK")) << warning;
            EXPECT_EQ(std::string::npos, warning.find(EncodeBase64("VIRUS-MARK"))) << warning;
            EXPECT_NE(std::string::npos, warning.find("From: Bob <bob@other.com>\r\n")) << warning;
            EXPECT_NE(std::string::npos, warning.find("To: alice@main.com\r\n")) << warning;
            EXPECT_EQ(std::string::npos, warning.find("dave@main.com")) << warning;
            EXPECT_NE(std::string::npos, warning.find("Date: Mon, 01 Jan 2024 00:00:00 +0000\r\n"))
                << warning;
            EXPECT_EQ(std::string::npos, warning.find("Received: from far.org")) << warning;
            EXPECT_EQ(std::string::npos, warning.find("X-Note")) << warning;
            EXPECT_NE(std::string::npos, warning.find("Marked FOUND")) << warning;
        }
        // The other fields are quoted whole.
        const std::string all = warnings[0] + warnings[1] + warnings[2] + warnings[3];
        for (int i = 0; i < 4; ++i) {
            EXPECT_NE(std::string::npos, all.find("Subject: case " + std::to_string(i) + "\r\n"));
            EXPECT_NE(std::string::npos, all.find("Message-ID: <case" + std::to_string(i) + "@test>\r\n"));
        }
        EXPECT_TRUE(TempIsEmpty());
    }
}

// A part may bear the name of the file a quoted field is scanned in.
TEST_F(VirusCheckTest, APartNamedLikeAQuotedFieldIsScannedBesideIt) {
    WarnCarol("");
    for (const char* content : {"VIRUS-MARK", "hello"}) {
        SCOPED_TRACE(content);
        for (const fs::path& path : Messages("carol"))
            fs::remove(path);
        auto m =
            EnqueueMessage(std::string("From: Bob <bob@other.com>\r\n") + MultipartHeader,
                           Multipart({{"quoted-field0.txt", content}}), {"alice@main.com"}, "bob@other.com");
        const bool marked = content == std::string("VIRUS-MARK");
        EXPECT_EQ(PassResult::Finished, Process(m));
        DrainQueue();
        EXPECT_EQ(marked ? 0u : 1u, Messages("alice").size());
        auto warnings = Messages("carol");
        ASSERT_EQ(marked ? 1u : 0u, warnings.size());
        if (marked) {
            const std::string warning = Read(warnings[0]);
            EXPECT_NE(std::string::npos, warning.find("From: Bob <bob@other.com>\r\n")) << warning;
            EXPECT_NE(std::string::npos, warning.find("Subject: parts\r\n")) << warning;
        }
        EXPECT_TRUE(TempIsEmpty());
    }
}

TEST_F(VirusCheckTest, WhatLiesOutsideThePartsReachesTheScanner) {
    // The mark sits where no part holds it: in the preamble, the epilogue,
    // and a plain body read as one text. Only the whole message shows it.
    const std::string parts = Multipart({{"a.txt", "hello"}});
    struct Case {
        const char *what, *header;
        std::string body;
    } cases[] = {
        {"preamble", MultipartHeader, "begin 644 x\r\nVIRUS-MARK\r\nend\r\n" + parts},
        {"epilogue", MultipartHeader, parts + "VIRUS-MARK\r\n"},
        {"plain body", "Subject: text\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n",
         EncodeBase64("hi") + "\r\nbegin 644 x\r\nVIRUS-MARK\r\nend\r\n"},
    };
    for (const Case& c : cases) {
        std::string log, report;
        auto m = EnqueueMessage(c.header, c.body);
        EXPECT_EQ(ScanVirus, Scan(m, log, report)) << c.what;
        EXPECT_NE(std::string::npos, report.find("message.eml: Marked FOUND")) << c.what << report;
    }
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(VirusCheckTest, NestingDeeperThanTheWalkCannotBeScanned) {
    auto nest = [](int depth) {
        std::string inner = "Content-Type: application/octet-stream; name=\"deep.bin\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                            EncodeBase64("xx VIRUS-MARK xx") + "\r\n";
        for (int level = depth; level > 0; --level) {
            std::string b = "b" + std::to_string(level);
            inner = (level % 2 ? "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b +
                                     "\r\n" + inner + "--" + b + "--\r\n"
                               : "Content-Type: message/rfc822\r\n\r\nSubject: fwd\r\n" + inner);
        }
        return inner;
    };
    auto enqueue = [&](const std::string& entity) {
        auto cut = entity.find("\r\n\r\n");
        return EnqueueMessage("Subject: deep\r\nMIME-Version: 1.0\r\n" + entity.substr(0, cut + 2),
                              entity.substr(cut + 4));
    };
    std::string log, report;
    // Deep, but within the walk: taken apart and found.
    auto within = enqueue(nest(24));
    EXPECT_EQ(ScanVirus, Scan(within, log, report)) << log;
    EXPECT_NE(std::string::npos, report.find("deep.bin: Marked FOUND")) << report;
    // Deeper: no verdict, so the queue holds it as any message it cannot scan.
    auto deeper = enqueue(nest(60));
    EXPECT_EQ(ScanFailed, Scan(deeper, log, report));
    EXPECT_EQ("the message is nested too deeply to be scanned", log);
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(VirusCheckTest, TheExitStatusDecidesBeforeTheOutput) {
    // Like clamscan -i: prints the infected files only; 0 clean, 1 found.
    Write("quiet.py", "import os, sys\n"
                      "hits = [n for r, d, f in os.walk(sys.argv[1]) for n in f\n"
                      "        if b'VIRUS-MARK' in open(os.path.join(r, n), 'rb').read()]\n"
                      "for n in hits: print(n + ': Marked FOUND')\n"
                      "sys.exit(1 if hits else int(sys.argv[2]) if len(sys.argv) > 2 else 0)\n");
    m_settings.commandline = (m_folder / "quiet.py").string() + " %TEMPDIR%";
    m_settings.found.clear();
    auto clean = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}}));
    auto virus = EnqueueMessage(MultipartHeader, Multipart({{"b.txt", "VIRUS-MARK"}}));
    struct Case {
        const char* notfound;
        int verdictClean, verdictVirus;
    } cases[] = {{"", ScanClean, ScanVirus}, {"OK", ScanClean, ScanVirus}};
    for (const Case& c : cases) {
        m_settings.notfound = c.notfound;
        std::string log, report;
        EXPECT_EQ(c.verdictClean, Scan(clean, log, report)) << c.notfound << " " << log;
        EXPECT_EQ("", log);
        EXPECT_EQ(c.verdictVirus, Scan(virus, log, report)) << c.notfound << " " << log;
    }
    // Any other status is no verdict, silent or not.
    m_settings.commandline += " 2";
    std::string log, report;
    EXPECT_EQ(ScanFailed, Scan(clean, log, report));
    EXPECT_EQ(0u, log.find("anti-virus program failed (exit code 2)")) << log;
}

TEST_F(VirusCheckTest, TheTestCommandAlsoPassesACleanMessage) {
    // Exits 2 for every clean message (a command line that repeats the
    // program name), 1 when it finds the test file.
    Write("picky.py", "import os, sys\n"
                      "hits = [n for r, d, f in os.walk(sys.argv[-1]) for n in f\n"
                      "        if b'EICAR-STANDARD' in open(os.path.join(r, n), 'rb').read()]\n"
                      "for n in hits: print(n + ': Eicar FOUND')\n"
                      "sys.exit(1 if hits else int(sys.argv[1]))\n");
    int version = 0;
    auto configure = [&](const std::string& exepath, const std::string& commandline) {
        Write("system.cfg", "<database><antivirussetup><active>1</active><usetype>0</usetype><exepath>" +
                                exepath + "</exepath><commandline>" + commandline +
                                "</commandline><found>FOUND</found></antivirussetup></database>");
        // Read again, however soon after the last change.
        fs::last_write_time(m_folder / "system.cfg",
                            fs::file_time_type::clock::now() + std::chrono::seconds(5 * ++version));
    };
    const std::string picky = (m_folder / "picky.py").string();
    std::string reason;
    configure("/usr/bin/python3", picky + " 0 %TEMPDIR%");
    EXPECT_EQ(0, SendVirusTestMail(&reason)) << reason;
    configure("/usr/bin/python3", picky + " 2 %TEMPDIR%");
    EXPECT_EQ(-1, SendVirusTestMail(&reason));
    EXPECT_EQ(0u, reason.find("anti-virus program failed (exit code 2)")) << reason;
    // A folder where the program belongs is named as such, with the program wanted.
    fs::create_directories(m_folder / "bin");
    Write("bin/clamscan", "#!/bin/sh\n");
    configure((m_folder / "bin").string(), "--no-summary %TEMPDIR%");
    reason.clear();
    EXPECT_EQ(-1, SendVirusTestMail(&reason));
    EXPECT_EQ("the anti-virus program " + (m_folder / "bin").string() +
                  " is a folder: set the scanner program itself, such as " +
                  (m_folder / "bin/clamscan").string(),
              reason);
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(VirusCheckTest, MailOverTheScanLimitIsLoggedOnceWhenDeliveredUnscanned) {
    SetLogFolder(m_folder / "logs");
    fs::create_directories(m_folder / "logs");
    ASSERT_TRUE(QueueLog.Open("queue.log"));
    Write("system.cfg", "<database><antivirussetup><active>1</active><scanmaxsize>1</scanmaxsize>"
                        "<exepath>/usr/bin/python3</exepath><commandline>" +
                            (m_folder / "scanner.py").string() +
                            " %TEMPDIR%</commandline><found>FOUND</found></antivirussetup></database>");
    LoadDeliverySettings();
    auto small = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}}));
    auto large = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", std::string(3000, 'x')}}));
    EXPECT_EQ(PassResult::Finished, Process(small));
    EXPECT_EQ(PassResult::Finished, Process(large));
    DrainQueue();
    QueueLog.Close();
    EXPECT_EQ(2u, Messages("alice").size());
    std::string log = Read(m_folder / "logs" / "queue.log");
    const std::string line = "the message is larger than the scan limit (1 KB): delivered unscanned.";
    auto at = log.find(line);
    EXPECT_NE(std::string::npos, at) << log;
    EXPECT_EQ(std::string::npos, log.find(line, at + 1)) << log;
}

TEST_F(VirusCheckTest, OurOwnDiskFullWhileUnpackingHoldsTheMessage) {
    // A small file system of its own under the scans' folder: full of
    // bytes, or of files.
    const fs::path temp = Queue() / "temp";
    const std::string many = Pack("zip", "", std::vector<PackedEntry>(300, PackedEntry{"f.txt", 10, "x"}));
    const std::string big = Pack("zip", "", {{"zeros.bin", 8u << 20, "VIRUS-MARK"}});
    // Stored: the part fits, and the copy made for reading it does not.
    const std::string seven = Pack("7zip", "", {{"zeros.bin", 4u << 20, "x"}}, "7zip:compression=store");
    struct Case {
        const char *what, *options;
        int extract;
        std::string name, content;
        const char* error;
    } cases[] = {
        {"no space", "size=2m", 1, "big.zip", big, "No space left on device"},
        {"no inodes", "size=20m,nr_inodes=100", 1, "many.zip", many, "No space left on device"},
        {"no space for a 7-Zip read from a file", "size=7m", 0, "box.zip",
         Pack("zip", "", {{"inner.7z", 0, seven}}, "zip:compression=store"), "No space left on device"},
    };
    for (const Case& c : cases) {
        auto m = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}, {c.name, c.content}}));
        if (::mount("tmpfs", temp.c_str(), "tmpfs", 0, c.options) != 0)
            GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
        std::string log, report;
        m_settings.extractattach = c.extract;
        int verdict = Scan(m, log, report);
        bool empty = TempIsEmpty();
        ASSERT_EQ(0, ::umount(temp.c_str())) << std::strerror(errno);
        EXPECT_EQ(ScanFailed, verdict) << c.what;
        EXPECT_EQ("unable to unpack an attachment for the anti-virus scan: " + std::string(c.error), log)
            << c.what;
        EXPECT_TRUE(empty) << c.what;
        // With room again, the same message is scanned.
        EXPECT_EQ(c.name == "big.zip" ? ScanVirus : ScanClean, Scan(m, log, report)) << c.what << log;
    }
}

// Names a message gives its parts may be any, those the scan would choose
// for a taken one included: each part still gets a file of its own.
TEST_F(VirusCheckTest, ClashingPartNamesEachGetAFileOfTheirOwn) {
    const std::vector<std::vector<std::string>> rows = {
        {"", "a.txt", "part3_a.txt", "a.txt"},
        {"", "a.txt", "part3_a.txt", "part3-1_a.txt", "a.txt"},
        {"", "", "", "", "", "quoted-field0.txt", "part5_quoted-field0.txt", "part6_quoted-field0.txt"},
        {"part1.eml", "", "part1_part1.eml", "message.eml", "header.txt", "part5_header.txt"},
    };
    for (const auto& names : rows) {
        SCOPED_TRACE(names.back());
        // The last part carries the mark: it is scanned, not left out.
        for (const char* last : {"hello", "VIRUS-MARK"}) {
            std::vector<std::pair<std::string, std::string>> parts;
            for (size_t i = 0; i < names.size(); ++i)
                parts.emplace_back(names[i], i + 1 < names.size() ? "part " + std::to_string(i) : last);
            auto m = EnqueueMessage(MultipartHeader, Multipart(parts));
            std::string log, report;
            EXPECT_EQ(last == std::string("hello") ? ScanClean : ScanVirus, Scan(m, log, report)) << log;
            EXPECT_TRUE(TempIsEmpty());
        }
    }
    // Straight from the folder: every name free and inside it.
    fs::path folder = m_folder / "names";
    fs::create_directories(folder);
    const std::pair<std::string, size_t> wanted[] = {
        {"a.txt", 1}, {"part3_a.txt", 2}, {"a.txt", 3}, {"a.txt", 3}, {"a.txt", 3}, {"", 4}, {"part4.eml", 5},
        {"", 4},      {"../a.txt", 6},    {"..", 7},    {"", 7}};
    std::set<fs::path> made;
    for (const auto& [name, index] : wanted) {
        fs::path path = UniquePartPath(folder, name, index);
        EXPECT_EQ(folder, path.parent_path()) << name;
        EXPECT_TRUE(WriteNewBinaryFile(path, name)) << name << " " << path;
        made.insert(path);
    }
    EXPECT_EQ(std::size(wanted), made.size());
    EXPECT_TRUE(made.count(folder / "a.txt"));
    EXPECT_TRUE(made.count(folder / "part4.eml"));

    // Such a message is delivered.
    WarnCarol("");
    auto m = EnqueueMessage(MultipartHeader,
                            Multipart({{"", "x"}, {"a.txt", "1"}, {"part3_a.txt", "2"}, {"a.txt", "3"}}));
    EXPECT_EQ(PassResult::Finished, Process(m));
    EXPECT_EQ(1u, Messages("alice").size());
}

TEST(ReportFindings, KeepsTheLinesThatGiveAFindingOnly) {
    AntiVirusSettings found;
    found.found = "FOUND";
    AntiVirusSettings notFound;
    notFound.notfound = "OK";
    const std::string report =
        "1234/a.txt: OK\n1234/LOST_AND_FOUND.pdf: OK\r\n1234/message.eml: Eicar FOUND\n"
        "1234/x: Eicar FOUND.txt: OK\nScanned files: 3\n\nMarked FOUND\n";
    EXPECT_EQ("1234/message.eml: Eicar FOUND\r\nMarked FOUND\r\n", ReportFindings(report, found));
    EXPECT_EQ("1234/message.eml: Eicar FOUND\r\nScanned files: 3\r\nMarked FOUND\r\n",
              ReportFindings(report, notFound));
    EXPECT_EQ("", ReportFindings(report, AntiVirusSettings{}));
}

// A clean attachment whose name the scanner flags where the message names
// it: the message is stopped, and no notice names the files found clean.
TEST_F(VirusCheckTest, NoticesCarryOnlyTheScannersFindings) {
    Write("system.cfg", "<database><antivirussetup><active>1</active><usetype>0</usetype>"
                        "<exepath>/usr/bin/python3</exepath><commandline>" +
                            (m_folder / "scanner.py").string() +
                            " %TEMPDIR%</commandline><found>FOUND</found><notifysender>1</notifysender>"
                            "<notifyreceiver>1</notifyreceiver><notifypostmaster>1</notifypostmaster>"
                            "</antivirussetup><smtpoption><option><bouncemailaddress>carol@main.com"
                            "</bouncemailaddress></option></smtpoption></database>");
    LoadDeliverySettings();
    auto m = EnqueueMessage(std::string("From: Bob <bob@other.com>\r\n") + MultipartHeader,
                            Multipart({{"", "hello"}, {"VIRUS-MARK.txt", "clean content"}}),
                            {"alice@main.com"}, "bob@other.com");
    EXPECT_EQ(PassResult::Finished, Process(m));
    DrainQueue();
    std::vector<fs::path> notices = Messages("carol");
    for (const char* box : {"bob@other.com", "alice"})
        for (const fs::path& path : Messages(box))
            notices.push_back(path);
    ASSERT_EQ(3u, notices.size());
    for (const fs::path& path : notices) {
        const std::string notice = Read(path);
        EXPECT_NE(std::string::npos, notice.find("message.eml: Marked FOUND")) << notice;
        EXPECT_EQ(std::string::npos, notice.find("VIRUS-MARK")) << notice;
        EXPECT_EQ(std::string::npos, notice.find(": OK")) << notice;
    }
}

namespace {
// A status file's field, and the file with the field changed.
std::string StatusField(const std::string& status, const std::string& tag) {
    auto start = status.find("<" + tag + ">") + tag.size() + 2;
    return status.substr(start, status.find("</", start) - start);
}
std::string WithStatusField(std::string status, const std::string& tag, const std::string& value) {
    auto start = status.find("<" + tag + ">") + tag.size() + 2;
    return status.replace(start, status.find("</", start) - start, value);
}
} // namespace

// The switch-off warning counts every message accepted for a scan and not
// through it yet: those waiting for a worker and those held (a scan that
// failed in the second the message arrived leaves its retry time equal to
// its creation time), and those let go unscanned since the switch.
TEST_F(VirusCheckTest, SwitchedOffTheCheckCountsEveryMessageNotYetScanned) {
    SetLogFolder(m_folder / "logs");
    fs::create_directories(m_folder / "logs");
    ASSERT_TRUE(QueueLog.Open("queue.log"));
    Write("system.cfg", "<database><antivirussetup><active>1</active>"
                        "<exepath>/nonexistent/scanner</exepath><commandline>%TEMPDIR%</commandline>"
                        "<found>FOUND</found></antivirussetup></database>");
    LoadDeliverySettings();
    AntiVirusSettings on;
    CSystemConfig().GetAntiVirusSettings(on);
    auto held = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "hello"}}));
    auto fresh = EnqueueMessage(MultipartHeader, Multipart({{"b.txt", "hello"}}));
    auto large = EnqueueMessage(MultipartHeader, Multipart({{"c.txt", std::string(2048, 'x')}}));
    EXPECT_EQ(PassResult::Kept, Process(held));
    std::string status = Read(held.statusPath);
    Write(fs::relative(held.statusPath, m_folder).string(),
          WithStatusField(status, "retrytime", StatusField(status, "createtime")));

    Write("system.cfg", "<database><antivirussetup><active>0</active></antivirussetup></database>");
    fs::last_write_time(m_folder / "system.cfg", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    LoadDeliverySettings();
    on.scanmaxsize = 0;
    EXPECT_EQ(3u, MessagesNotYetScanned(on).waiting);
    EXPECT_EQ(1u, MessagesNotYetScanned(on).held);
    // Over the scan limit: never to be scanned anyway.
    on.scanmaxsize = 1;
    EXPECT_EQ(2u, MessagesNotYetScanned(on).waiting);
    on.scanmaxsize = 0;
    // What a pass lets go is logged, and still counted once gone.
    EXPECT_EQ(PassResult::Finished, Process(fresh));
    EXPECT_EQ(3u, MessagesNotYetScanned(on).waiting);
    EXPECT_EQ(1u, MessagesNotYetScanned(on).held);
    // Mail accepted once it is off is no business of the count or the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto later = EnqueueMessage(MultipartHeader, Multipart({{"d.txt", "hello"}}));
    EXPECT_EQ(3u, MessagesNotYetScanned(on).waiting);
    EXPECT_EQ(PassResult::Finished, Process(later));
    QueueLog.Close();
    const std::string log = Read(m_folder / "logs" / "queue.log");
    auto letGo = [&](const StagedQueueMessage& m) {
        return log.find("anti-virus scanning is off: message[" + m.statusPath.filename().string() +
                        "], accepted while it was on, is delivered unscanned.") != std::string::npos;
    };
    EXPECT_TRUE(letGo(fresh)) << log;
    EXPECT_FALSE(letGo(later)) << log;
    (void)large;
}

// A message held for its scan is returned at the end of its keep time: a
// later scan runs out of time by then, a look after it returns the message
// without one, whatever its retry interval says.
TEST_F(VirusCheckTest, AMessageHeldForItsScanIsReturnedAtItsKeepTime) {
    Write("system.cfg", "<database><antivirussetup><active>1</active><usetype>0</usetype>"
                        "<exepath>/usr/bin/python3</exepath><commandline>" +
                            (m_folder / "scanner.py").string() +
                            " %TEMPDIR%</commandline><found>FOUND</found><waittimeout>10</waittimeout>"
                            "</antivirussetup><smtpoption><option><queuekeeptime>3600</queuekeeptime>"
                            "<retryinterval>600</retryinterval></option></smtpoption></database>");
    LoadDeliverySettings();
    for (bool scanning : {true, false}) {
        auto hang = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "HANG-MARK"}}), {"alice@main.com"},
                                   "bob@other.com");
        // Held by a scan that failed a moment ago; created so long ago that
        // its keep time ends in 2 seconds, or has ended.
        std::string status = Read(hang.statusPath);
        status = WithStatusField(status, "info", HeldForScanInfo);
        status = WithStatusField(status, "retrytime", std::to_string(std::time(nullptr)));
        status = WithStatusField(status, "createtime",
                                 std::to_string(std::time(nullptr) - 3600 + (scanning ? 2 : -1)));
        Write(fs::relative(hang.statusPath, m_folder).string(), status);
        auto start = std::chrono::steady_clock::now();
        // A look by the queue: the retry interval has not passed.
        EXPECT_EQ(scanning ? PassResult::Kept : PassResult::Finished, Process(hang, false)) << scanning;
        if (scanning)
            EXPECT_EQ(PassResult::Finished, Process(hang)) << "its next scan";
        // Its next scan would have had 11 seconds (the return notice's
        // quoted fields are scanned at once).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000)) << scanning;
        EXPECT_FALSE(fs::exists(hang.statusPath));
    }
    DrainQueue();
    EXPECT_TRUE(Messages("alice").empty());
    auto returned = Messages("bob@other.com");
    ASSERT_EQ(2u, returned.size());
    for (const fs::path& path : returned)
        EXPECT_NE(std::string::npos, Read(path).find("could not be checked for viruses")) << path;
}

// A stop ends the scanner of a scan still running at its deadline, starts
// no other, and leaves no process of it; the next start scans again.
TEST_F(VirusCheckTest, AStopEndsTheScannerItStarted) {
    m_settings.commandline += " hang";
    m_settings.waittimeout = 60;
    auto m = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "VIRUS-MARK"}}));
    std::string log, report;
    int verdict = ScanClean;
    std::thread scan([&] { verdict = Scan(m, log, report); });
    for (int i = 0; i < 600 && !fs::exists(m_folder / "scanner.runs"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    StopVirusScans(start + std::chrono::milliseconds(500));
    scan.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ScanFailed, verdict);
    EXPECT_TRUE(IsScanStopped(log)) << log;
    EXPECT_FALSE(IsScanTimeOut(log));
    for (const auto& entry : fs::directory_iterator("/proc"))
        EXPECT_EQ(std::string::npos, Read(entry.path() / "cmdline").find((m_folder / "scanner.py").string()));
    EXPECT_TRUE(TempIsEmpty());
    // None starts while the stop lasts.
    fs::remove(m_folder / "scanner.runs");
    m_settings.commandline = (m_folder / "scanner.py").string() + " %TEMPDIR%";
    EXPECT_EQ(ScanFailed, Scan(m, log, report));
    EXPECT_TRUE(IsScanStopped(log)) << log;
    EXPECT_FALSE(fs::exists(m_folder / "scanner.runs"));
    AllowVirusScans();
    EXPECT_EQ(ScanVirus, Scan(m, log, report));
}

// A message the scanner never finishes: its later tries, each longer, run in
// a lane of their own, and fresh mail is scanned and delivered meanwhile.
// The postmaster hears which message ran out of time.
TEST_F(VirusCheckTest, AMessageThatRanOutOfTimeHoldsNoFreshMail) {
    Write("system.cfg", "<database><antivirussetup><active>1</active><usetype>0</usetype>"
                        "<exepath>/usr/bin/python3</exepath><commandline>" +
                            (m_folder / "scanner.py").string() +
                            " %TEMPDIR%</commandline><found>FOUND</found><waittimeout>4</waittimeout>"
                            "<notifypostmaster>1</notifypostmaster></antivirussetup>"
                            "<smtpoption><option><bouncemailaddress>carol@main.com</bouncemailaddress>"
                            "</option></smtpoption></database>");
    LoadDeliverySettings();
    auto hang = EnqueueMessage(MultipartHeader, Multipart({{"a.txt", "HANG-MARK"}}), {"alice@main.com"},
                               "bob@other.com");
    EXPECT_EQ(PassResult::Kept, Process(hang));
    WaitForQueueIdle(60000);
    auto notices = Messages("carol");
    ASSERT_EQ(1u, notices.size());
    const std::string notice = Read(notices[0]);
    EXPECT_NE(std::string::npos,
              notice.find("message[" + hang.statusPath.filename().string() + "] from <bob@other.com>"))
        << notice;
    EXPECT_NE(std::string::npos,
              notice.find("ran out of time: anti-virus program did not finish in 5 seconds"))
        << notice;
    EXPECT_EQ(std::string::npos, notice.find("scan of queued mail fails")) << notice;

    // Its second try (ten seconds) has begun when fresh mail comes.
    fs::remove(m_folder / "scanner.runs");
    std::atomic<bool> hangDone{false};
    std::thread second([&] {
        EXPECT_EQ(PassResult::Kept, Process(hang));
        hangDone = true;
    });
    for (int i = 0; i < 600 && !fs::exists(m_folder / "scanner.runs"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(m_folder / "scanner.runs"));
    auto fresh = EnqueueMessage(MultipartHeader, Multipart({{"b.txt", "hello"}}));
    EXPECT_EQ(PassResult::Finished, Process(fresh));
    EXPECT_FALSE(hangDone) << "fresh mail waited for the message the scanner never finishes";
    EXPECT_EQ(1u, Messages("alice").size());
    second.join();
    EXPECT_TRUE(Messages("alice").size() == 1u);
}
