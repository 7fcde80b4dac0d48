#include "server/queue/content/spamcheck.h"

#include <unistd.h>

#include <mutex>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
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
// most 90 seconds; its standard output. Empty when it gave no verdict, with
// why in failure.
std::string RunChecker(const std::vector<std::string>& argv, const fs::path& workingFolder,
                       std::string& failure) {
    std::lock_guard guard(SpamLock);
    DeadlineRun run;
    run.argv = argv;
    run.workingFolder = workingFolder.string();
    run.timeoutMs = SpamTimeoutMs;
    run.discardErrors = true;
    run.limit = MaxSpamOutput;
    bool timedOut = false;
    std::string output;
    int code = RunProgramWithDeadline(run, output, timedOut);
    if (timedOut)
        failure = "the spam checker did not finish in " + std::to_string(SpamTimeoutMs / 1000) + " seconds";
    else if (code < 0)
        failure = "the spam checker " + argv.front() + " could not be run";
    else if (output.size() >= MaxSpamOutput)
        failure = "the spam checker's answer is too long";
    // Its exit code says spam or not (--exit-code), not whether it worked.
    else if (output.empty())
        failure = "the spam checker gave no answer (exit code " + std::to_string(code) + ")";
    return failure.empty() ? output : std::string();
}

// The checker's own fields: a message without them came back unchecked (spamc
// hands it back unchanged when spamd does not answer).
bool MarkedAsChecked(const std::string& header) {
    std::string lower = ToLower(header);
    return lower.find("\nx-spam-status:") != std::string::npos ||
           lower.find("\nx-spam-checker-version:") != std::string::npos ||
           lower.find("\nx-spam-flag:") != std::string::npos;
}

bool SpamCheckFails(const std::string& why) {
    WriteLog(QueueLog, "spam check failure: %s; the message is delivered unchecked.", why.c_str());
    return false;
}
} // namespace

bool CheckSpamAssassin(const fs::path& header, const fs::path& body, uint64_t size, fs::path& outHeader,
                       fs::path& outBody) {
    if (size > SpamCheckLimit) {
        WriteLog(QueueLog, "spam check skipped: the message is larger than the spam check limit (%llu KB).",
                 static_cast<unsigned long long>(SpamCheckLimit / 1024));
        return false;
    }
    std::vector<std::string> argv = SpamCheckCommand();
    if (argv.empty())
        return SpamCheckFails("no spam checker is set in SpamAssassin/spam.bat");
    std::string text = ReadQueuedMessageText(header, body);
    if (text.empty())
        return false;
    fs::path queue = GetQueueFolder();
    fs::path input;
    if (!MakeMailFileName(input, queue, "todo", text.size()) || !WriteFileText(input, text, false))
        return SpamCheckFails("unable to write the message for the spam checker");
    text.clear();
    argv.push_back(input.string());
    std::string failure;
    std::string output = RunChecker(argv, GetProgramFolder() / "SpamAssassin", failure);
    ::unlink(input.c_str());
    if (!failure.empty())
        return SpamCheckFails(failure);
    output = CrLfLines(output);
    size_t end = output.find("\r\n\r\n");
    std::string headerPart = end == std::string::npos ? output : output.substr(0, end + 4);
    std::string bodyPart = end == std::string::npos ? std::string() : output.substr(end + 4);
    if (!MarkedAsChecked("\n" + headerPart))
        return SpamCheckFails("the spam checker handed the message back unchecked");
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
