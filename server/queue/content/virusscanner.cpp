#include "server/queue/content/virusscanner.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::mutex PluginLock;
// Command-line scans run one at a time in each of two lanes: one for fresh
// mail, one for messages whose earlier scan ran out of time, so that a
// message the scanner never finishes holds no other mail behind its longer
// tries.
std::timed_mutex CommandLineLock;
std::timed_mutex TimedOutLaneLock;

const char* const PressAnyKey = "Press any key to continue . . .";
const char* const TimeOutText = "anti-virus program did not finish in ";
const char* const StoppedText = "the anti-virus scan was ended by the server's stop";

// From a stop's start no scan starts; those still running at its deadline
// are ended with their scanner. Cleared by the next start.
using ScanClock = std::chrono::steady_clock;
std::atomic<bool> ScansStopping{false};
std::atomic<ScanClock::rep> ScansStopAt{0};

// A scan of a message whose keep time ran out before it could start.
std::string KeepTimeOutText() {
    return std::string(TimeOutText) + "the message's keep time";
}

bool ScansStopped() {
    return ScansStopping && ScanClock::now().time_since_epoch().count() >= ScansStopAt;
}

// Size by opening the file and seeking to its end (what makes an on-access
// scanner look at it); -1 when it cannot be opened.
long long OpenedSize(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    long long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::fclose(f);
    return size;
}

bool Exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class CPlugin {
  public:
    explicit CPlugin(const fs::path& path) {
        m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return;
        m_scan = reinterpret_cast<ScanDirectoryFunction>(::dlsym(m_handle, "ScanDirectory"));
        m_error = reinterpret_cast<GetErrorStringFunction>(::dlsym(m_handle, "GetErrorString"));
    }
    ~CPlugin() {
        if (m_handle)
            ::dlclose(m_handle);
    }
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;
    bool Loaded() const { return m_scan && m_error; }
    int Scan(const fs::path& folder) const { return m_scan(folder.c_str()); }
    std::string Text() const {
        char buffer[1024] = {};
        m_error(buffer, sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }

  private:
    void* m_handle = nullptr;
    ScanDirectoryFunction m_scan = nullptr;
    GetErrorStringFunction m_error = nullptr;
};

bool ReplaceFirst(std::vector<std::string>& words, const std::string& placeholder, const std::string& value) {
    for (std::string& word : words) {
        auto at = word.find(placeholder);
        if (at != std::string::npos) {
            word.replace(at, placeholder.size(), value);
            return true;
        }
    }
    return false;
}

// Scanner output as the report reads: backspaces blank, a pause prompt cut.
std::string CleanOutput(std::string text) {
    for (char& c : text)
        if (c == '\b')
            c = ' ';
    auto prompt = text.find(PressAnyKey);
    if (prompt != std::string::npos)
        text.resize(prompt);
    return text;
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    return line.size() > 200 ? line.substr(0, 200) : line;
}

// The verdict of a report line: its end after the file name ("path:
// verdict"; the last ": ", as names may hold one), or the whole line.
std::string LineVerdict(const std::string& line) {
    auto colon = line.rfind(": ");
    return colon == std::string::npos ? line : line.substr(colon + 2);
}

// Whether a line of the report gives the text as its verdict: the line's end
// after the file name ("path: verdict"), never the file name itself, so a
// clean "LOST_AND_FOUND.pdf" is no virus.
bool ReportHasVerdict(const std::string& report, const std::string& verdict) {
    for (std::string line : SplitString(report, "\n", true)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (LineVerdict(line).find(verdict) != std::string::npos)
            return true;
    }
    return false;
}

// The name a scanner gives what it stopped at: one of its limits, no virus.
const char* const LimitsExceeded = "Heuristics.Limits.Exceeded";

// A report whose every find is a limit the scanner stopped at: the scan is
// incomplete. Any other find is a virus.
bool OnlyLimitsExceeded(const std::string& report, const std::string& found) {
    bool limits = false;
    for (std::string line : SplitString(report, "\n", true)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string verdict = LineVerdict(line);
        if (verdict.find(LimitsExceeded) != std::string::npos)
            limits = true;
        else if (!found.empty() && verdict.find(found) != std::string::npos)
            return false;
    }
    return limits;
}

// An error the scanner reported beside its verdicts: its library's or its
// own error line ("LibClamAV Error: ...", "ERROR: ...") or a file it could
// not scan ("path: ... ERROR"). The scanner then passed something it did not
// check. Lines about files carry the part folder's name before their first
// colon; an error line carries none.
std::string ErrorLine(const std::string& report) {
    for (std::string line : SplitString(report, "\n", true)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string source = line.substr(0, line.find(':'));
        bool errorLine = source.size() < line.size() && source.find('/') == std::string::npos &&
                         EqualsNoCase(source.substr(source.rfind(' ') + 1), "error");
        if (errorLine || line.ends_with(" ERROR"))
            return FirstLine(line);
    }
    return {};
}

// The largest file at the top of the part folder (the message and its parts;
// what is unpacked stays within the scanners' limits).
uint64_t LargestFile(const fs::path& folder) {
    uint64_t largest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            largest = std::max<uint64_t>(largest, it->file_size(ec));
    return largest;
}

} // namespace

int ScanWithPlugin(const AntiVirusSettings& settings, const fs::path& partFolder, std::string& logText,
                   std::string& report) {
    std::lock_guard guard(PluginLock);
    CPlugin plugin(GetProgramFolder() / settings.apidllpath);
    if (settings.apidllpath.empty() || !plugin.Loaded()) {
        logText = "load anti-virus plug-in failure";
        return ScanFailed;
    }
    int result = plugin.Scan(partFolder);
    if (result == 1) {
        report = plugin.Text();
        return ScanVirus;
    }
    if (result == -1) {
        logText = plugin.Text();
        return ScanFailed;
    }
    return ScanClean;
}

int ScanWithResidentScanner(const AntiVirusSettings& settings, const std::vector<MessagePartFile>& parts,
                            std::string& logText, std::string& report) {
    (void)logText;
    for (const MessagePartFile& part : parts) {
        OpenedSize(part.path);
        for (const fs::path& file : part.extractedFiles)
            OpenedSize(file);
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(settings.waittimeout == 0 ? 200 : settings.waittimeout));
    for (const MessagePartFile& part : parts) {
        bool hit = !Exists(part.path);
        if (!hit && part.diskSize != 0) {
            std::error_code ec;
            auto now = fs::file_size(part.path, ec);
            hit = !ec && now != part.diskSize;
        }
        if (!hit) {
            long long now = OpenedSize(part.path);
            hit =
                now > 0 && part.decodedSize != 0 && static_cast<unsigned long long>(now) != part.decodedSize;
        }
        if (!hit && part.extracted && part.entryCount != 0)
            hit = part.extractedFiles.size() != static_cast<size_t>(part.entryCount);
        if (!hit && part.extracted)
            for (const fs::path& file : part.extractedFiles)
                if (!Exists(file))
                    hit = true;
        if (hit) {
            report = "anti-virus killed the attachment(s) with infected virus, file: \r\n" +
                     part.path.filename().string() + "\r\n";
            return ScanVirus;
        }
    }
    return ScanClean;
}

std::vector<std::string> MakeScannerArguments(const AntiVirusSettings& settings, const std::string& target,
                                              const std::string& reportFile, uint64_t largestFile) {
    std::vector<std::string> words = SplitCommandLine(settings.commandline);
    // clamdscan only names the files to clamd, which runs as a user of its
    // own and may not read our part folder: it sends their content instead.
    if (fs::path(settings.exepath).filename() == "clamdscan" &&
        std::none_of(words.begin(), words.end(), [](const std::string& w) {
            return w.starts_with("--stream") || w.starts_with("--fdpass");
        }))
        words.insert(words.begin(), "--stream");
    // clamscan skips what lies past its limits and answers clean unless told
    // to report it (clamd has AlertExceedsMax in its own configuration).
    if (fs::path(settings.exepath).filename() == "clamscan" &&
        std::none_of(words.begin(), words.end(),
                     [](const std::string& w) { return w.starts_with("--alert-exceeds-max"); }))
        words.insert(words.begin(), "--alert-exceeds-max=yes");
    // Its limits are meant for the files inside a message, and the message
    // itself is handed over whole: they are raised to cover it (the message,
    // what it decodes to, and what may be unpacked from that), unless the
    // command line sets them.
    if (fs::path(settings.exepath).filename() == "clamscan") {
        constexpr uint64_t MB = 1 << 20;
        uint64_t need = (largestFile + MB - 1) / MB;
        uint64_t fileLimit = std::min<uint64_t>(std::max<uint64_t>(100, need), 2047);
        uint64_t scanLimit = std::min<uint64_t>(std::max<uint64_t>(400, 2 * need + 400), 4000);
        auto set = [&](const char* option, uint64_t megabytes) {
            if (std::none_of(words.begin(), words.end(),
                             [&](const std::string& w) { return w.starts_with(option); }))
                words.insert(words.begin(), std::string(option) + "=" + std::to_string(megabytes) + "M");
        };
        if (fileLimit > 100)
            set("--max-filesize", fileLimit);
        if (scanLimit > 400)
            set("--max-scansize", scanLimit);
    }
    words.insert(words.begin(), settings.exepath);
    if (!ReplaceFirst(words, "%TEMPDIR%", target))
        return {};
    ReplaceFirst(words, "%REPORTFILE%", reportFile);
    return words;
}

void StopVirusScans(std::chrono::steady_clock::time_point deadline) {
    ScansStopAt = deadline.time_since_epoch().count();
    ScansStopping = true;
}

void AllowVirusScans() {
    ScansStopping = false;
}

bool IsScanStopped(const std::string& logText) {
    return logText == StoppedText;
}

int ScanWithCommandLine(const AntiVirusSettings& settings, const fs::path& queueFolder,
                        const fs::path& partFolder, std::string& logText, std::string& report,
                        bool timedOutBefore, std::time_t until) {
    // A message that must be returned at until waits for its lane no longer.
    std::timed_mutex& lane = timedOutBefore ? TimedOutLaneLock : CommandLineLock;
    std::unique_lock guard(lane, std::defer_lock);
    if (until == 0)
        guard.lock();
    else if (!guard.try_lock_until(std::chrono::system_clock::from_time_t(until))) {
        logText = KeepTimeOutText();
        return ScanFailed;
    }
    if (ScansStopping) {
        logText = StoppedText;
        return ScanFailed;
    }
    // The scanner runs in the part folder's parent and sees the part folder
    // by its bare name, so its report names no path of ours.
    fs::path workFolder = queueFolder / "temp";
    std::string partName = partFolder.filename().string();
    if (settings.commandline.find("%TEMPDIR%") == std::string::npos) {
        logText = "Anti-Virus command line parameter not find %TEMPDIR%";
        return ScanFailed;
    }
    fs::path reportPath;
    std::string reportArgument;
    if (settings.commandline.find("%REPORTFILE%") != std::string::npos) {
        reportArgument = partName + ".rpt";
        reportPath = workFolder / reportArgument;
    }
    std::vector<std::string> argv =
        MakeScannerArguments(settings, partName, reportArgument, LargestFile(partFolder));
    if (reportPath.empty()) {
        // A scanner told to write "report.rpt" somewhere: that file is its report.
        for (const std::string& word : argv) {
            auto at = word.find("report.rpt");
            if (at == std::string::npos)
                continue;
            std::string name = word.substr(0, at + 10);
            auto eq = name.rfind('=', at);
            if (eq != std::string::npos)
                name = name.substr(eq + 1);
            reportPath = fs::path(name).is_absolute() ? fs::path(name) : workFolder / name;
            break;
        }
    }
    if (std::error_code ec; fs::is_directory(settings.exepath, ec)) {
        logText = ScannerFolderText(settings.exepath);
        return ScanFailed;
    }
    int seconds = ScanAllowance(settings.waittimeout, 0, 0, 0);
    // The time left to a message that must be returned when it runs out
    // (the wait for this lane included).
    if (until != 0) {
        std::time_t left = until - std::time(nullptr);
        if (left <= 0) {
            logText = KeepTimeOutText();
            return ScanFailed;
        }
        seconds = static_cast<int>(std::min<std::time_t>(seconds, left));
    }
    DeadlineRun run;
    run.argv = argv;
    run.workingFolder = workFolder.string();
    run.timeoutMs = seconds * 1000;
    run.cancelled = ScansStopped;
    std::string output;
    bool timedOut = false;
    int code = settings.exepath.empty() ? -1 : RunProgramWithDeadline(run, output, timedOut);
    if (code == -1 && !timedOut && ScansStopped()) {
        if (!reportPath.empty())
            ::unlink(reportPath.c_str());
        logText = StoppedText;
        return ScanFailed;
    }
    std::string text;
    bool reported = true;
    if (!reportPath.empty()) {
        struct stat st {};
        reported = ::stat(reportPath.c_str(), &st) == 0;
        text = ReadFileText(reportPath);
        ::unlink(reportPath.c_str());
    } else {
        text = CleanOutput(output);
    }
    if (timedOut) {
        logText = TimeOutText + std::to_string(seconds) + " seconds";
        return ScanFailed;
    }
    std::string work = workFolder.string() + "/";
    report = ReplaceAll(ReplaceAll(text, partFolder.string() + "/", ""), work, "");
    // The exit status decides first: 0 clean, 1 found, anything else (no
    // database, no access to the files, a wrong command line) no verdict. A
    // scanner that prints only what it finds is silent on clean mail.
    if (code == 1 || code == 0) {
        // A clean status with a report that names a virus is still believed.
        bool virus = code == 1 || (!settings.found.empty() && ReportHasVerdict(text, settings.found));
        if (virus && OnlyLimitsExceeded(text, settings.found)) {
            logText = "the anti-virus program stopped at its limits: " +
                      FirstLine(report.substr(report.rfind('\n', report.find(LimitsExceeded)) + 1));
            report.clear();
            return ScanFailed;
        }
        if (virus)
            return ScanVirus;
        // Clean only when it checked everything: an error beside its
        // verdicts, or the report it was told to write missing, is no answer.
        // Its errors may go to its output even when it writes a report.
        std::string error = ErrorLine(report + "\n" + ReplaceAll(CleanOutput(output), work, ""));
        if (!error.empty()) {
            logText = "the anti-virus program reported an error: " + error;
            report.clear();
            return ScanFailed;
        }
        if (!reported) {
            logText = "not get anti-virus program result";
            return ScanFailed;
        }
        return ScanClean;
    }
    logText = text.empty() && code < 0 ? std::string("not get anti-virus program result")
                                       : "anti-virus program failed (exit code " + std::to_string(code) +
                                             "): " + FirstLine(report);
    return ScanFailed;
}

std::string ReportFindings(const std::string& report, const AntiVirusSettings& settings) {
    std::string findings;
    for (std::string line : SplitString(report, "\n", true)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string verdict = LineVerdict(line);
        bool finding = !settings.found.empty() ? verdict.find(settings.found) != std::string::npos
                                               : !settings.notfound.empty() &&
                                                     verdict.find(settings.notfound) == std::string::npos;
        if (finding)
            findings += line + "\r\n";
    }
    return findings;
}

int ScanAllowance(int waittimeout, uint64_t bytes, uint64_t files, int timeOuts) {
    constexpr uint64_t MB = 1 << 20, Day = 86400;
    uint64_t seconds = waittimeout > 0 ? static_cast<uint64_t>(waittimeout) : 30;
    seconds = std::min(seconds, Day) + (bytes + MB - 1) / MB + files / 100;
    seconds <<= std::clamp(timeOuts, 0, 3);
    return static_cast<int>(std::min(seconds, Day));
}

bool IsScanTimeOut(const std::string& logText) {
    return logText.starts_with(TimeOutText);
}

std::string ScannerFolderText(const std::string& folder) {
    std::string wanted = "/usr/bin/clamscan";
    for (const char* name : {"clamscan", "clamdscan"})
        if (std::error_code ec; fs::is_regular_file(fs::path(folder) / name, ec)) {
            wanted = (fs::path(folder) / name).string();
            break;
        }
    return "the anti-virus program " + folder + " is a folder: set the scanner program itself, such as " +
           wanted;
}

std::string ScannerProgramProblem(const std::string& path) {
    if (path.empty())
        return {};
    std::error_code ec;
    if (path.front() == '/' && fs::is_directory(path, ec))
        return ScannerFolderText(path);
    if (path.front() == '/' && fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0)
        return {};
    std::string why = path.front() != '/'     ? " is not a full path"
                      : !fs::exists(path, ec) ? " does not exist"
                                              : " is not a program file this server may run";
    return "the anti-virus program " + path + why +
           ": set the scanner program itself by its full path, such as " + "/usr/bin/clamscan";
}
