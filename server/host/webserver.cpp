#include "server/host/webserver.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/configfile.h"
#include "common/processsettings.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/host/childprocess.h"
#include "server/outside/outsideconfig.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct WebServerInstance {
    RunningFlag flag;
    const char* configName;
    const char* pidName;
    void (*writeConfig)(ServiceSettings);
    std::mutex lock;
    CChildProcess child;
};

WebServerInstance PlainInstance{RunningFlag::Http, "httpd.conf", "httpd.pid", WriteWebServerConf, {}, {}};
WebServerInstance SecureInstance{
    RunningFlag::SecureHttp, "httpsd.conf", "httpsd.pid", WriteSecureWebServerConf, {}, {}};

bool FileExists(const void* argument) {
    std::error_code error;
    return fs::exists(*static_cast<const fs::path*>(argument), error);
}

pid_t ReadPidFile(const fs::path& path) {
    std::string text = ReadFileText(path);
    return static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool StartInstance(WebServerInstance& instance, const ServiceSettings& settings) {
    std::lock_guard guard(instance.lock);
    // A web server without the folder it serves only fails with errors of its own.
    if (IsRunning(instance.flag) || !WebmailFolderExists())
        return false;
    instance.writeConfig(settings);
    fs::path http = GetProgramFolder() / "http";
    fs::path pidFile = http / instance.pidName;
    std::error_code error;
    if (fs::exists(pidFile, error)) {
        // Only our own child is ever stopped; any other id in the file may
        // belong to an unrelated process by now.
        pid_t pid = ReadPidFile(pidFile);
        if (pid != 0 && pid == instance.child.Pid())
            instance.child.Stop(10s);
        fs::remove(pidFile, error);
    }
    bool up = instance.child.Start(WebServerCommand((http / instance.configName).string())) &&
              WaitForChild(instance.child, 15500ms, FileExists, &pidFile);
    if (!up)
        instance.child.Stop(10s); // a server that did not come up is not left running
    SetRunning(instance.flag, up);
    return up;
}

bool StopInstance(WebServerInstance& instance) {
    std::lock_guard guard(instance.lock);
    if (!IsRunning(instance.flag))
        return false;
    fs::path pidFile = GetProgramFolder() / "http" / instance.pidName;
    instance.child.Stop(10s);
    // The server removes its pid file as it ends; one left behind by a
    // killed child is ours to remove.
    std::error_code error;
    fs::remove(pidFile, error);
    SetRunning(instance.flag, false);
    return true;
}

} // namespace

fs::path WebmailFolder() {
    return GetProgramFolder() / "webmail" / "www";
}

bool WebmailFolderExists() {
    std::error_code error;
    return fs::is_directory(WebmailFolder(), error);
}

std::vector<std::string> WebServerCommand(const std::string& configFile) {
    // In the foreground, so that it stays our child in its own group.
    return {"/usr/sbin/apache2", "-f", configFile, "-D", "FOREGROUND"};
}

void StopLeftoverWebServers() {
    fs::path http = GetProgramFolder() / "http";
    for (const WebServerInstance* instance : {&PlainInstance, &SecureInstance}) {
        fs::path config = http / instance->configName;
        std::string program = WebServerCommand(config.string()).front();
        if (pid_t pid = StopLeftoverChild(http / instance->pidName, program, config))
            WriteLog(SystemLog, "Stopped the web server (PID %d) left running by an earlier run.",
                     static_cast<int>(pid));
    }
}

bool StartHttpServer(ServiceSettings settings) {
    return StartInstance(PlainInstance, settings);
}
bool StartSecureHttpServer(ServiceSettings settings) {
    return StartInstance(SecureInstance, settings);
}
bool StopHttpServer() {
    return StopInstance(PlainInstance);
}
bool StopSecureHttpServer() {
    return StopInstance(SecureInstance);
}
