#pragma once

#include <filesystem>
#include <string>

#include "common/locks.h"

// Folder and name settings of the process. The host sets them at start; every
// getter copies the value out under SettingsLock().
CCriticalLock& SettingsLock();

// Folder of the executable; every configuration file is joined to it.
std::filesystem::path GetProgramFolder();
void SetProgramFolder(const std::filesystem::path& folder);

// Mail store, net storage and log folders: program folder + "store",
// "netstore" and "logs" until set.
std::filesystem::path GetStoreFolder();
void SetStoreFolder(const std::filesystem::path& folder);
std::filesystem::path GetNetStoreFolder();
void SetNetStoreFolder(const std::filesystem::path& folder);
std::filesystem::path GetLogFolder();
void SetLogFolder(const std::filesystem::path& folder);

// Name of the primary domain of domain.cfg ("" until known).
std::string GetPrimaryDomain();
void SetPrimaryDomain(const std::string& name);
