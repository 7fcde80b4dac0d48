#include "platform/rasdial.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/process.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

const char* const RasKey = "SOFTWARE\\Zanth Quorvel\\RasDial";

struct RasConfig {
    std::vector<std::string> dial, hangUp, status;
    fs::path peers = "/etc/ppp/peers";
};

std::mutex RasLock;
std::optional<RasConfig> Config; // set while "loaded"
std::map<RasConnection, std::string> Connections;
RasConnection NextConnection = 1;

std::vector<std::string> ReadCommand(const char* name) {
    auto value = platform::QueryRegistryValue(platform::RegistryHive::LocalMachine, RasKey, name);
    return value ? SplitCommandLine(*value) : std::vector<std::string>{};
}

// Entry names become arguments and file names: plain peer names only.
bool IsPeerName(const std::string& entry) {
    return !entry.empty() && entry.size() <= 256 && entry[0] != '.' && entry[0] != '-' &&
           std::all_of(entry.begin(), entry.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

int RunCommand(std::vector<std::string> argv, const std::string& entry, const SpawnOptions& options = {}) {
    if (argv.empty())
        return -1;
    argv.push_back(entry);
    pid_t pid = SpawnProgram(argv, options);
    return pid > 0 ? WaitProgram(pid) : -1;
}

} // namespace

RasModule LoadRasApi() {
    std::lock_guard guard(RasLock);
    RasConfig config;
    config.dial = ReadCommand("DialCommand");
    config.hangUp = ReadCommand("HangUpCommand");
    config.status = ReadCommand("StatusCommand");
    if (auto peers =
            platform::QueryRegistryValue(platform::RegistryHive::LocalMachine, RasKey, "PeersFolder");
        peers && !peers->empty())
        config.peers = *peers;
    if (config.dial.empty() || config.hangUp.empty()) {
        Config.reset();
        return nullptr;
    }
    Config = std::move(config);
    return &*Config;
}

void FreeRasApi(RasModule) {
    std::lock_guard guard(RasLock);
    Config.reset();
    Connections.clear();
}

bool RasApiLoaded() {
    std::lock_guard guard(RasLock);
    return Config.has_value();
}

std::vector<std::string> RasEntryNames() {
    fs::path peers;
    {
        std::lock_guard guard(RasLock);
        if (!Config)
            return {};
        peers = Config->peers;
    }
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(peers, error)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && IsPeerName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool RasEntryExists(const std::string& entry) {
    std::vector<std::string> names = RasEntryNames();
    return std::find(names.begin(), names.end(), entry) != names.end();
}

int RasDialEntry(const std::string& entry, const std::string& user, const std::string& password,
                 RasConnection& connection) {
    connection = 0;
    std::vector<std::string> dial;
    {
        std::lock_guard guard(RasLock);
        if (!Config)
            return -1;
        dial = Config->dial;
    }
    if (!IsPeerName(entry))
        return -1;
    // Credentials go to the command's environment, never onto a command line
    // that every user of the machine can read.
    SpawnOptions options;
    if (!user.empty() || !password.empty())
        options.environment = {"RAS_USER=" + user, "RAS_PASSWORD=" + password};
    int result = RunCommand(dial, entry, options);
    if (result != 0)
        return result;
    std::lock_guard guard(RasLock);
    connection = NextConnection++;
    Connections[connection] = entry;
    return 0;
}

int RasHangUp(RasConnection connection) {
    std::vector<std::string> hangUp;
    std::string entry;
    {
        std::lock_guard guard(RasLock);
        auto it = Connections.find(connection);
        if (!Config || it == Connections.end())
            return -1;
        hangUp = Config->hangUp;
        entry = it->second;
    }
    int result = RunCommand(hangUp, entry);
    if (result == 0) {
        std::lock_guard guard(RasLock);
        Connections.erase(connection);
    }
    return result;
}

bool RasConnected(RasConnection connection) {
    std::vector<std::string> status;
    std::string entry;
    {
        std::lock_guard guard(RasLock);
        auto it = Connections.find(connection);
        if (!Config || it == Connections.end())
            return false;
        status = Config->status;
        entry = it->second;
    }
    return status.empty() || RunCommand(status, entry) == 0;
}

std::string RasErrorText(int code) {
    if (code < 0)
        return "the dial command could not be run";
    return "the dial command ended with status " + std::to_string(code);
}
