#include "server/queue/content/spamcheck.h"

#include <unistd.h>

#include <mutex>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "platform/process.h"
#include "server/outside/outsideconfig.h"
#include "server/queue/store/deliverysnapshot.h"
#include "server/queue/store/queuefiles.h"
#include "server/queue/store/queuetext.h"

namespace fs = std::filesystem;

namespace {
constexpr int SpamTimeoutMs = 90000;
constexpr size_t MaxSpamOutput = 8u << 20;

std::mutex SpamLock;

// CR LF line ends throughout, whatever the checker wrote.
std::string CrLfLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// Runs the checker on one message file, one at a time in the process, at
// most 90 seconds; its standard output. False when it did not end in time.
bool RunProgramAndWait(const std::vector<std::string>& argv, const fs::path& workingFolder,
                       std::string& output) {
    std::lock_guard guard(SpamLock);
    DeadlineRun run;
    run.argv = argv;
    run.workingFolder = workingFolder.string();
    run.timeoutMs = SpamTimeoutMs;
    run.discardErrors = true;
    run.limit = MaxSpamOutput;
    bool timedOut = false;
    int code = RunProgramWithDeadline(run, output, timedOut);
    return !timedOut && code >= 0 && output.size() < MaxSpamOutput;
}
} // namespace

bool CheckSpamAssassin(const fs::path& header, const fs::path& body, fs::path& outHeader, fs::path& outBody) {
    std::vector<std::string> argv = SpamCheckCommand();
    if (argv.empty())
        return false;
    std::string text = ReadQueuedMessageText(header, body);
    if (text.empty())
        return false;
    fs::path queue = GetQueueFolder();
    fs::path input;
    if (!MakeMailFileName(input, queue, "todo", text.size()) || !WriteFileText(input, text, false))
        return false;
    text.clear();
    argv.push_back(input.string());
    std::string output;
    bool ran = RunProgramAndWait(argv, GetProgramFolder() / "SpamAssassin", output);
    ::unlink(input.c_str());
    if (!ran || output.empty())
        return false;
    output = CrLfLines(output);
    size_t end = output.find("\r\n\r\n");
    std::string headerPart = end == std::string::npos ? output : output.substr(0, end + 4);
    std::string bodyPart = end == std::string::npos ? std::string() : output.substr(end + 4);
    if (headerPart.find("X-Spam-Flag: YES") == std::string::npos)
        return false;
    if (!MakeQueueFileNames(outHeader, outBody, queue, "header", "msg", headerPart.size() + bodyPart.size(),
                            "todo"))
        return false;
    if (!headerPart.ends_with("\r\n"))
        headerPart += "\r\n";
    if (!WriteFileText(outHeader, headerPart, false) ||
        !WriteFileText(outBody, StuffWireText(bodyPart), false)) {
        ::unlink(outHeader.c_str());
        ::unlink(outBody.c_str());
        return false;
    }
    return true;
}
