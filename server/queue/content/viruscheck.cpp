#include "server/queue/content/viruscheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "common/charconv.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/foundation/settingssnapshot.h"
#include "server/outside/unpackedsize.h"
#include "server/queue/content/attachmentfilter.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/servermail/systemmail.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuetext.h"
#include "server/queue/store/workfolder.h"

namespace fs = std::filesystem;

namespace {

// What scanners read of a file by default (clamscan: --max-filesize 100 MB,
// --max-scansize 400 MB, --max-files 10000, --max-recursion 17, one level of
// which the message itself takes). They skip what lies further and answer
// clean: a message whose files grow further cannot be scanned. Measuring one
// file may take as long as clamscan may spend on it (--max-scantime 120 s)
// when its work calls for it: 5 s, and 1 s for each MB unpacked and 10 ms
// for each entry, far more than the slowest decoder needs even in a build
// with sanitizers on a machine busy with other work. A file that yields
// nothing for its time is stopped after the 5 s.
const UnpackLimits ScannerLimits{100ull << 20, 400ull << 20, 10000, 16, 5.0, 1.0, 0.01, 120.0};

// The built-in test message: a note and the standard anti-virus test file.
const char* const TestHeader = "From: \"Virus Test\" <>\r\n"
                               "To: \r\n"
                               "Subject: Anti-virus test message\r\n"
                               "Date: Mon, 01 Jan 2024 00:00:00 +0000\r\n"
                               "Message-ID: <virus-test@localhost>\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"----=_test_boundary\"\r\n\r\n";
// Kept in two halves so that no scanner finds the test string in the program.
const char* const TestFileHead = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR";
const char* const TestFileTail = "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const char* const WholeMessageName = "message.eml";

// The notice's text: a command-line scanner's report with its findings only.
std::string VirusDetail(std::string report, const AntiVirusSettings& settings) {
    if (settings.usetype != 1 && settings.usetype != 2)
        report = ReportFindings(report, settings);
    std::string detail = "delivery failure: the message has been infected virus. ";
    if (!report.empty())
        detail +=
            "\r\n\r\n--- Below this line is a report of the anti-virus engine.\r\n\r\n" + AnsiToUtf8(report);
    return detail;
}

constexpr std::time_t ScanFailureNoticeInterval = 3600;
std::mutex ScanFailureNoticeLock;
// When the postmaster last heard of a failing scanner, and of a message
// whose scan ran out of time: each at most once an hour, the one never
// keeping the other back.
std::time_t LastScanFailureNotice = 0, LastTimeOutNotice = 0;

bool NoticeDue(std::time_t& last) {
    std::lock_guard guard(ScanFailureNoticeLock);
    std::time_t now = std::time(nullptr);
    if (last != 0 && now - last < ScanFailureNoticeInterval)
        return false;
    last = now;
    return true;
}

// The postmaster hears that a scan fails, and of which message: the mail
// waits meanwhile and is returned unscanned at the end of its keep time. A
// scan that ran out of time is this message's: the scanner is not said to
// fail. The notice goes out at once even though the message's pass
// publishes nothing.
void TellPostmasterScanFails(const std::string& bounceAddress, const std::string& logText,
                             const std::string& queueId, const std::string& sender) {
    const std::string message = "message[" + queueId + "] from <" + sender + ">";
    const std::string keep = "a message still unscanned at the end of the queue keep time is returned to its "
                             "sender.\r\n";
    if (IsScanTimeOut(logText)) {
        if (NoticeDue(LastTimeOutNotice))
            SendReportMail(bounceAddress, "anti-virus scan of a message runs out of time",
                           "The anti-virus scan of " + message + " ran out of time: " + logText +
                               ".\r\n\r\nThe message waits in the queue. Its next tries have longer, "
                               "in a lane of their own beside the scans of other mail, which go on; " +
                               keep,
                           {}, DeliveryContext::Immediate());
        return;
    }
    if (NoticeDue(LastScanFailureNotice))
        SendReportMail(bounceAddress, "anti-virus scanning fails",
                       "The anti-virus scan of queued mail fails" + (logText.empty() ? "" : ": " + logText) +
                           "\r\n\r\nIt failed on " + message +
                           ". Messages wait in the queue until the scanner works again; " + keep,
                       {}, DeliveryContext::Immediate());
}

// How many scans of each held message ran out of time, by its message file:
// the next scan of it is given longer. Kept while the server runs; after a
// restart a message starts again from its first allowance.
std::mutex TimeOutLock;
std::map<std::string, int> TimeOuts;
constexpr size_t TimeOutEntries = 1000;

int TimeOutsOf(const fs::path& body) {
    std::lock_guard guard(TimeOutLock);
    auto it = TimeOuts.find(body.string());
    return it == TimeOuts.end() ? 0 : it->second;
}

void NoteScanEnd(const fs::path& body, int verdict, const std::string& logText) {
    std::lock_guard guard(TimeOutLock);
    if (verdict != ScanFailed) {
        TimeOuts.erase(body.string());
        return;
    }
    if (!IsScanTimeOut(logText))
        return;
    // Messages returned or removed while held leave their entry behind.
    if (TimeOuts.size() >= TimeOutEntries)
        std::erase_if(TimeOuts, [](const auto& entry) {
            std::error_code ec;
            return !fs::exists(entry.first, ec);
        });
    ++TimeOuts[body.string()];
}

// What a scanner is handed in a folder: its bytes and files, at every depth.
std::pair<uint64_t, uint64_t> HandedWork(const fs::path& folder) {
    uint64_t bytes = 0, files = 0;
    std::error_code walk, ec;
    for (fs::recursive_directory_iterator it(folder, walk), end; !walk && it != end; it.increment(walk))
        if (it->is_regular_file(ec)) {
            auto size = it->file_size(ec);
            bytes += ec ? 0 : size;
            ++files;
        }
    return {bytes, files};
}

// The back-end the settings choose, on a part folder in the queue's temp folder.
int RunScanner(const AntiVirusSettings& settings, const fs::path& queue, const fs::path& folder,
               const std::vector<MessagePartFile>& parts, std::string& logText, std::string& report,
               bool timedOutBefore = false, std::time_t until = 0) {
    switch (settings.usetype) {
    case 1:
        return ScanWithPlugin(settings, folder, logText, report);
    case 2:
        return ScanWithResidentScanner(settings, parts, logText, report);
    default:
        return ScanWithCommandLine(settings, queue, folder, logText, report, timedOutBefore, until);
    }
}

// Writes one file for a scan and records it.
bool WriteScanFile(const fs::path& path, const std::string& content, std::vector<MessagePartFile>& parts) {
    if (!WriteNewBinaryFile(path, content))
        return false;
    MessagePartFile file;
    file.path = path;
    std::error_code ec;
    file.diskSize = static_cast<uint32_t>(fs::file_size(path, ec));
    file.decodedSize = static_cast<uint32_t>(content.size());
    parts.push_back(std::move(file));
    return true;
}

// Which of the named files a scanner's report has a finding in; nothing when
// the report cannot tell: one of them it does not name at all (a scanner
// that lists only what it finds, a report cut short), a finding that names
// no file of the folder, or none at all with a verdict that something was
// found.
std::optional<std::vector<bool>> FindingsByFile(const std::string& report, const std::string& found,
                                                const fs::path& folder,
                                                const std::vector<std::string>& names) {
    if (found.empty())
        return std::nullopt;
    // The scanner sees the folder by its bare name.
    const std::string prefix = folder.filename().string() + "/";
    std::vector<bool> named(names.size(), false), listed(names.size(), false);
    bool any = false;
    for (std::string line : SplitString(report, "\n", true)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto colon = line.rfind(": ");
        bool finding = line.find(found, colon == std::string::npos ? 0 : colon + 2) != std::string::npos;
        if (colon == std::string::npos) {
            if (finding)
                return std::nullopt;
            continue;
        }
        std::string name = line.substr(0, colon);
        if (name.starts_with(prefix))
            name.erase(0, prefix.size());
        for (size_t i = 0; i < names.size(); ++i)
            if (name == names[i]) {
                listed[i] = true;
                named[i] = named[i] || finding;
            }
        if (!finding)
            continue;
        // The file itself, or the archive or folder it lies in.
        std::string first = name.substr(0, name.find('/'));
        std::error_code ec;
        if (first.empty() || first == "." || first == ".." || !fs::exists(folder / first, ec))
            return std::nullopt;
        any = true;
    }
    if (!any || std::find(listed.begin(), listed.end(), false) != listed.end())
        return std::nullopt;
    return named;
}

// Each text as a file of its own: clean only when the scanner finds nothing
// in any of them. findings, when given, receives which of them the
// scanner's report has a finding in, where the report tells.
int ScanTexts(const AntiVirusSettings& settings, const std::vector<std::string>& texts,
              std::optional<std::vector<bool>>* findings = nullptr) {
    fs::path queue = GetQueueFolder();
    CWorkFolder folder(queue / "temp");
    if (folder.Path().empty())
        return ScanFailed;
    std::vector<MessagePartFile> parts;
    std::vector<std::string> names;
    for (size_t i = 0; i < texts.size(); ++i) {
        names.push_back("field" + std::to_string(i) + ".txt");
        if (!WriteScanFile(folder.Path() / names.back(), texts[i], parts))
            return ScanFailed;
    }
    std::string logText, report;
    int verdict = RunScanner(settings, queue, folder.Path(), parts, logText, report);
    if (findings && verdict == ScanVirus && settings.usetype != 1 && settings.usetype != 2)
        *findings = FindingsByFile(report, settings.found, folder.Path(), names);
    return verdict;
}

const char* const QuotedNames[] = {"From", "To", "Subject", "Date", "Message-ID"};

bool IsQuotedField(const HeaderField& field) {
    return std::any_of(std::begin(QuotedNames), std::end(QuotedNames),
                       [&](const char* name) { return EqualsNoCase(field.name, name); });
}

// A field whole with its folded lines, ending in a line break.
std::string WholeField(const HeaderField& field) {
    return field.raw.empty() || field.raw.back() != '\n' ? field.raw + "\r\n" : field.raw;
}

// What the scanner is handed of a quoted field: as written and decoded.
std::string QuotedFieldText(const HeaderField& field) {
    return WholeField(field) + DecodeHeaderText(field.raw) + "\r\n";
}

// The fields by which a postmaster finds a message, each whole with its
// folded lines, in the order of the header.
std::vector<HeaderField> FieldsToQuote(const std::string& header) {
    std::vector<HeaderField> fields;
    for (HeaderField& field : ParseHeaderFields(header))
        if (IsQuotedField(field))
            fields.push_back(std::move(field));
    return fields;
}

std::string JoinFields(const std::vector<HeaderField>& fields, const std::vector<bool>& skip = {}) {
    std::string quote;
    for (size_t i = 0; i < fields.size(); ++i)
        if (i >= skip.size() || !skip[i])
            quote += WholeField(fields[i]);
    return quote;
}

// What a notice quotes of the message: the fields above, less any in which
// the scanner finds something, or the notice would carry what it warns of.
// Each is scanned as written and decoded, all in one start of the scanner,
// and each on its own where its report cannot tell which it found something
// in. Without an active scanner there is nothing to scan with.
std::string QuotedFields(const AntiVirusSettings& settings, const fs::path& header) {
    std::vector<HeaderField> fields = FieldsToQuote(ReadFileText(header));
    if (fields.empty() || settings.active != 1)
        return JoinFields(fields);
    std::vector<std::string> texts;
    for (const HeaderField& field : fields)
        texts.push_back(QuotedFieldText(field));
    std::optional<std::vector<bool>> findings;
    int verdict = ScanTexts(settings, texts, &findings);
    if (verdict == ScanClean)
        return JoinFields(fields);
    if (findings)
        return JoinFields(fields, *findings);
    std::vector<bool> found;
    for (const std::string& text : texts)
        found.push_back(ScanTexts(settings, {text}) != ScanClean);
    return JoinFields(fields, found);
}

} // namespace

const UnpackLimits& ScannerUnpackLimits() {
    return ScannerLimits;
}

CQuotedHeader::CQuotedHeader(const AntiVirusSettings& settings, const fs::path& header)
    : CQuotedHeader(QuotedFields(settings, header)) {}

CQuotedHeader::CQuotedHeader(const std::string& quote)
    : m_folder(std::make_unique<CWorkFolder>(GetQueueFolder() / "temp")) {
    if (m_folder->Path().empty())
        return;
    m_path = m_folder->Path() / "header";
    if (!WriteNewBinaryFile(m_path, quote))
        m_path = m_folder->Path() / "none";
}

CQuotedHeader::~CQuotedHeader() = default;

namespace {

// What the scan is handed besides the parts: the files uuencoded in any of
// them or around them (each once), and, last, the message's header fields
// decoded, as a mail reader shows them.
void AddDerivedLeaves(const std::string& text, std::vector<MimeLeaf>& leaves) {
    std::vector<MimeLeaf> found = UuencodedFiles(text);
    for (const MimeLeaf& leaf : leaves)
        for (MimeLeaf& file : UuencodedFiles(leaf.content))
            found.push_back(std::move(file));
    for (MimeLeaf& file : found)
        if (std::none_of(leaves.begin(), leaves.end(),
                         [&](const MimeLeaf& known) { return known.content == file.content; }))
            leaves.push_back(std::move(file));
    // The fields a notice quotes go in as written too, so that a report
    // naming this file clean clears them without another scan.
    std::string decoded;
    for (const HeaderField& field : ParseHeaderFields(text))
        decoded += IsQuotedField(field) ? QuotedFieldText(field) : DecodeHeaderText(field.raw) + "\r\n";
    leaves.push_back(MimeLeaf{"header.txt", decoded});
}

} // namespace

bool CollectScanFiles(const std::string& text, std::vector<MimeLeaf>& leaves) {
    MimeLeafWalk walk = ReadMimeLeaves(text, leaves);
    // Every leaf is written decoded, however deep it lies: a scanner does
    // not take a nested entity apart. The whole message goes with them: what
    // lies outside the parts (a preamble, an epilogue) is seen there only.
    if (walk == MimeLeafWalk::Done && !leaves.empty())
        leaves.push_back(MimeLeaf{WholeMessageName, text});
    else
        leaves.assign(1, MimeLeaf{{}, text});
    AddDerivedLeaves(text, leaves);
    return walk != MimeLeafWalk::TooDeep;
}

int ScanMessageParts(const fs::path& header, const fs::path& body, const AntiVirusSettings& settings,
                     std::string& logText, std::string& report, int timeOuts,
                     std::optional<std::string>* quote, std::time_t until) {
    std::string text = ReadQueuedMessageText(header, body);
    if (text.empty())
        return ScanClean;
    std::vector<MimeLeaf> leaves;
    // A scanner stops at a depth of its own and answers clean for what lies
    // deeper: what we cannot take apart cannot be scanned.
    std::string unscannable;
    if (!CollectScanFiles(text, leaves))
        unscannable = "the message is nested too deeply to be scanned";
    fs::path queue = GetQueueFolder();
    CWorkFolder folder(queue / "temp"), spill(queue / "temp");
    if (folder.Path().empty() || spill.Path().empty()) {
        logText = "unable to make the folder for the anti-virus scan";
        return ScanFailed;
    }
    CUnpackMeter meter(ScannerLimits, spill.Path());
    std::vector<MessagePartFile> parts;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const MimeLeaf& part = leaves[i];
        fs::path path = UniquePartPath(folder.Path(), DecodeHeaderText(part.name), i);
        if (!WriteScanFile(path, part.content, parts)) {
            logText = "unable to write a message part for the anti-virus scan";
            return ScanFailed;
        }
        // Unpacked at every level for a scanner that cannot open some
        // archives itself.
        MessagePartFile& file = parts.back();
        UnpackedSize size =
            settings.extractattach == 1 ? meter.Unpack(path, file.extractedFiles) : meter.Measure(path);
        // Our own disk failed us: nothing is known yet, a later try may do.
        if (size == UnpackedSize::WriteFailed) {
            logText = meter.Reason();
            return ScanFailed;
        }
        file.extracted = !file.extractedFiles.empty();
        file.entryCount = static_cast<int>(file.extractedFiles.size());
        // What a scanner would skip is noted, and the scan still made: a
        // virus it finds elsewhere stops the message all the same.
        if (size != UnpackedSize::Fits && unscannable.empty())
            unscannable = meter.Reason();
    }
    // A command-line scanner loads its signatures and then reads all it is
    // handed: a fixed wait would hold a large message for ever.
    AntiVirusSettings scan = settings;
    const bool commandLine = scan.usetype != 1 && scan.usetype != 2;
    if (commandLine) {
        auto [bytes, files] = HandedWork(folder.Path());
        scan.waittimeout = ScanAllowance(settings.waittimeout, bytes, files, timeOuts);
    }
    int verdict = RunScanner(scan, queue, folder.Path(), parts, logText, report, timeOuts > 0, until);
    // The fields a notice would quote are judged by this scan, in the header
    // file (the last written), where the report names it without a finding.
    if (quote && commandLine && verdict == ScanVirus) {
        auto findings =
            FindingsByFile(report, settings.found, folder.Path(), {parts.back().path.filename().string()});
        if (findings && !findings->front())
            *quote = JoinFields(FieldsToQuote(ReadFileText(header)));
    }
    if (verdict == ScanVirus || unscannable.empty())
        return verdict;
    logText = unscannable;
    return ScanFailed;
}

int CheckMessageForVirus(const DeliveryContext& context, const AntiVirusSettings& settings,
                         const std::string& bounceAddress, const std::string& queueId,
                         const std::string& sender, const std::vector<QueueRecipient>& recipients,
                         const fs::path& header, const fs::path& body, std::time_t until) {
    std::string logText, report;
    std::optional<std::string> quoted;
    int verdict = ScanMessageParts(header, body, settings, logText, report, TimeOutsOf(body),
                                   settings.antivirusnotify == 1 ? &quoted : nullptr, until);
    // A scan the stop ended says nothing of the message nor of the scanner.
    const bool stopped = verdict == ScanFailed && IsScanStopped(logText);
    if (!stopped)
        NoteScanEnd(body, verdict, logText);
    if (!logText.empty())
        WriteLog(QueueLog, "%s", logText.c_str());
    if (verdict == ScanFailed) {
        WriteLog(QueueLog, "%s.", HeldForScanInfo);
        // One whose keep time ran out goes back to its sender now: it waits no more.
        const bool returned = until != 0 && std::time(nullptr) >= until;
        if (!stopped && !returned)
            TellPostmasterScanFails(bounceAddress, logText, queueId, sender);
        return ScanFailed;
    }
    if (verdict == ScanClean)
        return ScanClean;
    WriteLog(QueueLog, "delivery failure: the message has been infected virus. (#1.0.4)");
    if (settings.antivirusnotify == 1) {
        CQuotedHeader quote = quoted ? CQuotedHeader(*quoted) : CQuotedHeader(settings, header);
        SendStopWarnings(context, settings, "virus", VirusDetail(report, settings), bounceAddress, sender,
                         recipients, quote.Path());
    }
    return ScanVirus;
}

namespace {
// The built-in test message, with the test virus or a clean attachment.
void BuildVirusTestMessage(std::string& header, std::string& body, bool infected) {
    header = TestHeader;
    const std::string note = "This message carries the standard anti-virus test file as its attachment.\r\n"
                             "It is a sample for testing scanners, not a real virus.\r\n";
    const std::string html = "<html><body><p>This message carries the standard anti-virus test file as its "
                             "attachment.</p><p>It is a sample for testing scanners, not a real virus.</p>"
                             "</body></html>\r\n";
    const std::string name = infected ? "eicar.com" : "clean.txt";
    const std::string attachment =
        infected ? std::string(TestFileHead) + TestFileTail
                 : std::string("A clean attachment: no scanner may find anything here.");
    std::string text;
    text += "------=_test_boundary\r\n"
            "Content-Type: multipart/alternative; boundary=\"----=_test_alt\"\r\n\r\n"
            "------=_test_alt\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            EncodeBase64(note) +
            "\r\n------=_test_alt\r\nContent-Type: text/html; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            EncodeBase64(html) +
            "\r\n------=_test_alt--\r\n\r\n"
            "------=_test_boundary\r\nContent-Type: application/octet-stream; name=\"" +
            name +
            "\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "Content-Disposition: attachment; filename=\"" +
            name + "\"\r\n\r\n" + attachment + "\r\n------=_test_boundary--\r\n";
    body = StuffWireText(text);
}

// A test message written as queue files (without a status file, so the
// queue never takes it up) and removed with this object.
class CTestMessage {
  public:
    explicit CTestMessage(bool infected) {
        std::string headerText, bodyText;
        BuildVirusTestMessage(headerText, bodyText, infected);
        if (!MakeQueueFileNames(m_header, m_body, GetQueueFolder(), "header", "msg",
                                headerText.size() + bodyText.size()))
            return;
        m_written = WriteFileText(m_header, headerText, false) && WriteFileText(m_body, bodyText, false);
    }
    ~CTestMessage() {
        if (!m_header.empty())
            ::unlink(m_header.c_str());
        if (!m_body.empty())
            ::unlink(m_body.c_str());
    }
    CTestMessage(const CTestMessage&) = delete;
    CTestMessage& operator=(const CTestMessage&) = delete;
    bool Written() const { return m_written; }
    int Scan(const AntiVirusSettings& settings, std::string& logText, std::string& report) const {
        int verdict = ScanMessageParts(m_header, m_body, settings, logText, report);
        if (!logText.empty())
            WriteLog(QueueLog, "%s", logText.c_str());
        return verdict;
    }
    const fs::path& Header() const { return m_header; }

  private:
    fs::path m_header, m_body;
    bool m_written = false;
};

} // namespace

const char* const HeldForScanInfo = "delivery deferral: the message could not be scanned for viruses";

namespace {
// When scanning last went off, and the messages accepted before then that
// the first pass has let go unscanned since.
std::mutex SwitchLock;
std::time_t ScanningSwitchedOff = 0;
std::set<std::string> LetGoUnscanned;

bool BeforeSwitch(std::time_t created) {
    return ScanningSwitchedOff != 0 && created <= ScanningSwitchedOff;
}
} // namespace

void NoteScanningSwitch(bool wasOn, bool isOn) {
    if (!wasOn || isOn)
        return;
    std::lock_guard guard(SwitchLock);
    ScanningSwitchedOff = std::time(nullptr);
    LetGoUnscanned.clear();
}

void NoteUnscannedDelivery(const QueueStatus& status) {
    {
        std::lock_guard guard(SwitchLock);
        if (!BeforeSwitch(status.createtime))
            return;
        LetGoUnscanned.insert(status.queueid);
    }
    WriteLog(QueueLog,
             "anti-virus scanning is off: message[%s], accepted while it was on, is delivered unscanned.",
             status.queueid.c_str());
}

UnscannedMessages MessagesNotYetScanned(const AntiVirusSettings& settings) {
    std::time_t switchedOff;
    {
        std::lock_guard guard(SwitchLock);
        switchedOff = ScanningSwitchedOff;
    }
    UnscannedMessages found;
    std::set<std::string> waiting;
    fs::path queue = GetQueueFolder();
    std::error_code ec;
    for (fs::directory_iterator it(queue / "status", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Spares and the temporary files of updates are no messages.
        std::error_code missing;
        if (name.starts_with(".") || !fs::exists(queue / "msg" / name, missing))
            continue;
        CQueueStatusFile file(it->path());
        QueueStatus status;
        std::vector<QueueRecipient> recipients;
        if (!file.Load() || !file.ReadStatus(status) || status.flag != QueueFlagNew ||
            !file.ReadRecipients(recipients) || IsServerNotice(status) ||
            (switchedOff != 0 && status.createtime > switchedOff) ||
            (settings.scanmaxsize != 0 &&
             static_cast<uint64_t>(status.mailsize) > static_cast<uint64_t>(settings.scanmaxsize) * 1024))
            continue;
        waiting.insert(status.queueid);
        // A first pass that waits: the retry time alone cannot tell it when
        // the scan failed in the second the message arrived.
        if (status.retrytime > status.createtime ||
            std::any_of(recipients.begin(), recipients.end(),
                        [](const QueueRecipient& r) { return r.info == HeldForScanInfo; }))
            ++found.held;
    }
    // Read after the folder: a message let go meanwhile was still waiting
    // there, or is named here.
    {
        std::lock_guard guard(SwitchLock);
        waiting.insert(LetGoUnscanned.begin(), LetGoUnscanned.end());
    }
    found.waiting = waiting.size();
    return found;
}

std::string CleanSampleProblem(const AntiVirusSettings& settings, double* seconds) {
    if (std::error_code ec;
        settings.usetype != 1 && settings.usetype != 2 && fs::is_directory(settings.exepath, ec))
        return ScannerFolderText(settings.exepath);
    // A scanner that stops clean mail (a wrong command line) would hold all
    // incoming mail as surely as one that cannot run.
    CTestMessage clean(false);
    if (!clean.Written())
        return "unable to write the test message into the queue";
    std::string logText, report;
    auto start = std::chrono::steady_clock::now();
    int verdict = clean.Scan(settings, logText, report);
    if (seconds)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (verdict == ScanVirus)
        return "the anti-virus program stops a clean message";
    if (verdict == ScanFailed)
        return logText.empty() ? "the anti-virus program gives no verdict" : logText;
    return {};
}

int SendVirusTestMail(std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return -1;
    };
    AntiVirusSettings settings;
    {
        CSystemConfig config;
        if (!config.GetAntiVirusSettings(settings))
            return -1;
    }
    // The test passes only when a clean message passes too.
    if (std::string problem = CleanSampleProblem(settings); !problem.empty())
        return fail(problem);
    CTestMessage infected(true);
    if (!infected.Written())
        return -1;
    std::string logText, report;
    int verdict = infected.Scan(settings, logText, report);
    if (verdict != ScanVirus)
        return fail(verdict == ScanClean ? "the anti-virus program does not find the test virus" : logText);
    WriteLog(QueueLog, "delivery failure: the message has been infected virus. (#6.0.1)");
    SendWarningMail(GetBounceAddress(), "The message is a virus test mail.\r\n",
                    VirusDetail(report, settings), infected.Header().string(), "virus",
                    DeliveryContext::Immediate());
    return 0;
}
