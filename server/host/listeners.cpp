#include "server/host/listeners.h"

#include <arpa/inet.h>

#include <atomic>
#include <map>
#include <mutex>

#include "common/logfile.h"
#include "common/netinfo.h"
#include "common/processsettings.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "server/host/syshelpers.h"

namespace {

// Start and stop of one listener or worker never run at the same time.
std::mutex& SerialLock(RunningFlag flag) {
    static std::array<std::mutex, RunningFlagCount> locks;
    return locks[static_cast<size_t>(flag)];
}

std::array<std::shared_ptr<CThread>, RunningFlagCount>& Threads() {
    static std::array<std::shared_ptr<CThread>, RunningFlagCount> threads;
    return threads;
}

void LogSystem(const std::string& line) {
    WriteLog(SystemLog, "%s", line.c_str());
}

std::atomic<size_t> ThreadsNotJoined{0};

// False when the thread still runs after the time-out: it is left to end by
// itself, and counted.
bool StopThread(RunningFlag flag, std::chrono::milliseconds timeout = DefaultStopTimeout) {
    auto& thread = Threads()[static_cast<size_t>(flag)];
    bool joined = true;
    if (thread) {
        thread->RequestStop();
        joined = thread->Join(timeout);
        if (!joined)
            ++ThreadsNotJoined;
        thread.reset();
    }
    return joined;
}

} // namespace

bool CreateListener(const ListenerSpec& spec, ServiceSettings& settings) {
    std::lock_guard serial(SerialLock(spec.flag));
    if (IsRunning(spec.flag))
        return false;
    CServiceSession* listener = spec.listener ? spec.listener() : nullptr;
    if (!listener) {
        LogSystem(std::string(spec.label) + " server is not available in this build.");
        return false;
    }
    ServerNames names = GetServerNames();
    if (settings.port == 0)
        settings.port = spec.defaultPort;
    if (settings.timeout == 0)
        settings.timeout = spec.defaultTimeout;
    std::uint32_t maxConnections = settings.maxconnectnum == 0 ? 50 : settings.maxconnectnum;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings.port));
    std::string bindip = settings.bindip.empty() ? "0.0.0.0" : settings.bindip;
    if (spec.loopbackByDefault && bindip == "0.0.0.0")
        bindip = "127.0.0.1";
    // What start-up announces is where the service really listens.
    settings.bindip = bindip;
    const std::string prefix = "Error: " + std::string(spec.label) + " create exception";
    // The listening sockets are IPv4: an address they cannot take fails the
    // start, where a broadcast or multicast one would bind and listen unreachable.
    const char* unusable = inet_pton(AF_INET, bindip.c_str(), &address.sin_addr) != 1 ? "not an IPv4 address"
                           : !IsListenableIpv4Address(bindip) ? "not a unicast address"
                                                              : nullptr;
    if (unusable) {
        LogSystem(prefix + " (Bind)");
        LogSystem("Error: " + std::string(spec.label) + " cannot bind " + MakeLogText(bindip) + " port " +
                  std::to_string(settings.port) + ": " + unusable);
        return false;
    }

    listener->Configure(maxConnections, settings.control, settings.accessip, settings.maxconnectsperip,
                        settings.ipconnectspermin, settings.unlimitedip, names.serviceBanner, spec.log);
    if (spec.applySettings)
        spec.applySettings();

    try {
        listener->CreateSocket(settings.timeout, spec.tls);
        if (spec.tls) {
            if (names.serverCertificateFile.empty())
                throw CStringException("no server certificate");
            listener->InitSsl(false, names.serverCertificateFile.c_str(), names.serverKeyFile.c_str());
        }
        listener->Bind(address);
        listener->Listen(spec.backlog);
    } catch (const CStringException& e) {
        // Closed first, so that the reason found by trying is the other holder's.
        listener->CloseQuietly();
        if (ToLower(e.what()) == "bind")
            LogBindFailure(spec.label, settings.bindip, static_cast<int>(settings.port));
        else
            LogSystem(prefix + " (" + e.what() + ")");
        return false;
    } catch (...) {
        LogSystem(prefix);
        listener->CloseQuietly();
        return false;
    }

    CThreadList* sessions = spec.sessions;
    // The accept loop's stop shuts the listening socket down, which wakes
    // the blocked accept.
    auto thread = StartThread(
        [listener, sessions](const CStopToken& stop) { RunAcceptLoop(*listener, *sessions, stop); });
    Threads()[static_cast<size_t>(spec.flag)] = thread;
    SetRunning(spec.flag, thread != nullptr);
    return thread != nullptr;
}

bool CloseListener(const ListenerSpec& spec) {
    std::lock_guard serial(SerialLock(spec.flag));
    if (!IsRunning(spec.flag))
        return false;
    StopThread(spec.flag);
    SetRunning(spec.flag, false);
    CServiceSession* listener = spec.listener ? spec.listener() : nullptr;
    try {
        if (listener)
            listener->Close();
    } catch (...) {
        LogSystem("Error: " + std::string(spec.label) + " close exception");
    }
    return true;
}

bool StartWorker(const WorkerSpec& spec) {
    std::lock_guard serial(SerialLock(spec.flag));
    if (IsRunning(spec.flag) || !spec.procedure)
        return false;
    auto thread = StartThread(spec.procedure);
    Threads()[static_cast<size_t>(spec.flag)] = thread;
    SetRunning(spec.flag, thread != nullptr);
    return thread != nullptr;
}

bool StopWorker(const WorkerSpec& spec) {
    std::lock_guard serial(SerialLock(spec.flag));
    if (!IsRunning(spec.flag))
        return false;
    if (spec.beforeStop)
        spec.beforeStop();
    bool joined = StopThread(spec.flag, spec.stopTimeout);
    SetRunning(spec.flag, false);
    return joined;
}

void RequestWorkerStop(const WorkerSpec& spec) {
    std::lock_guard serial(SerialLock(spec.flag));
    if (auto& thread = Threads()[static_cast<size_t>(spec.flag)])
        thread->RequestStop();
}

size_t ThreadsLeftRunningByStops() {
    return ThreadsNotJoined;
}

const ListenerSpec* FindListener(const std::string& record) {
    for (const ListenerSpec& spec : ListenerTable())
        if (spec.record == record)
            return &spec;
    return nullptr;
}
