// Sorvic's settings and the programs it starts.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// The folder of this program, else the key store's ProgPath; becomes the
// process's program folder with its branding and language.
void LoadControlSettings(const std::filesystem::path& programFolder = {});

// AutoRun of the key store: on when missing or empty, else when non-zero.
bool ReadAutoRunFlag();

// The file's whole text up to its first NUL byte; "" when it cannot be read.
std::string LoadFileText(const std::filesystem::path& path);

// Whether domain.cfg of the program folder holds a domain item.
bool HasDomainItem();
// Why domain.cfg exists but cannot be read by this user (a server run by
// root keeps it to itself); "" when it can be read or does not exist.
std::string DomainFileProblem();

// The absolute path and arguments of the key store's AdminProg, a relative
// program taken from the program folder; empty when the value is.
std::vector<std::string> AdminToolCommand();

// Starts the administration tool without a shell; its pid, 0 when it could
// not be started. The caller reaps it.
pid_t LaunchAdminTool();
