// The server as a systemd service: the unit file, its control through
// systemctl, and the readiness notification.
#pragma once

#include <filesystem>
#include <string>

extern const char* const ServiceName; // "ZanthQuorvelServer"

// Folder of unit files: $ZQ_SYSTEMD_DIR, else /etc/systemd/system.
std::filesystem::path UnitFolder();
std::filesystem::path UnitFilePath();
// The unit's text for an executable and a description; "" for a path that
// systemd cannot run (quotes, backslashes, control characters).
std::string BuildUnitFile(const std::filesystem::path& executable, const std::string& description);

bool IsServerServiceInstalled();
bool QueryServerServiceRunning(bool& running);
bool StartServerService();
bool StopServerService();
bool InstallServerService(const std::filesystem::path& executable);
bool UninstallServerService();
// Whether systemctl can be used here; the switches say so when not.
bool SystemdAvailable();

// Tells systemd (when it started us) "READY=1", "STOPPING=1" and the like.
void NotifyServiceManager(const std::string& state);
