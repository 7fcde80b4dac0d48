// The webmail web server: apache2 run in the foreground as a child of the
// server, in its own process group, once plain ("http") and once over TLS
// ("httpssl").
#pragma once

#include <string>
#include <vector>

#include "common/serviceconfig.h"

#include <filesystem>

// The folder the web servers serve: webmail/www of the program folder.
std::filesystem::path WebmailFolder();
// Whether it exists; without it neither web server is started.
bool WebmailFolderExists();

// True when the child has written its pid file in time; a child that does
// not is stopped again. False at once without the webmail folder.
bool StartHttpServer(ServiceSettings settings);
bool StartSecureHttpServer(ServiceSettings settings);
// False when the instance was not running.
bool StopHttpServer();
bool StopSecureHttpServer();

// Stops web servers of this program folder that an earlier run left running.
void StopLeftoverWebServers();

// The web server program and its argument vector for a configuration file.
std::vector<std::string> WebServerCommand(const std::string& configFile);
