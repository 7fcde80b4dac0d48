#include "common/processsettings.h"

namespace {
struct ProcessSettings {
    std::filesystem::path programFolder;
    std::filesystem::path storeFolder;
    std::filesystem::path netStoreFolder;
    std::filesystem::path logFolder;
    std::string primaryDomain;
};

ProcessSettings& Settings() {
    static ProcessSettings settings;
    return settings;
}

std::filesystem::path Get(const std::filesystem::path ProcessSettings::*member, const char* defaultName) {
    CLockGuard guard(SettingsLock());
    const std::filesystem::path& value = Settings().*member;
    if (!value.empty() || !defaultName)
        return value;
    return Settings().programFolder / defaultName;
}

void Set(std::filesystem::path ProcessSettings::*member, const std::filesystem::path& value) {
    CLockGuard guard(SettingsLock());
    Settings().*member = value;
}
} // namespace

CCriticalLock& SettingsLock() {
    // Never destroyed: threads still running at exit may take it.
    static auto* lock = new CCriticalLock;
    return *lock;
}

std::filesystem::path GetProgramFolder() {
    return Get(&ProcessSettings::programFolder, nullptr);
}
void SetProgramFolder(const std::filesystem::path& folder) {
    Set(&ProcessSettings::programFolder, folder);
}
std::filesystem::path GetStoreFolder() {
    return Get(&ProcessSettings::storeFolder, "store");
}
void SetStoreFolder(const std::filesystem::path& folder) {
    Set(&ProcessSettings::storeFolder, folder);
}
std::filesystem::path GetNetStoreFolder() {
    return Get(&ProcessSettings::netStoreFolder, "netstore");
}
void SetNetStoreFolder(const std::filesystem::path& folder) {
    Set(&ProcessSettings::netStoreFolder, folder);
}
std::filesystem::path GetLogFolder() {
    return Get(&ProcessSettings::logFolder, "logs");
}
void SetLogFolder(const std::filesystem::path& folder) {
    Set(&ProcessSettings::logFolder, folder);
}

std::string GetPrimaryDomain() {
    CLockGuard guard(SettingsLock());
    return Settings().primaryDomain;
}

void SetPrimaryDomain(const std::string& name) {
    CLockGuard guard(SettingsLock());
    Settings().primaryDomain = name;
}
