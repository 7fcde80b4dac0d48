// Dial-up link of a server that reaches the internet over a modem line.
#pragma once

#include <memory>
#include <string>

#include "platform/rasdial.h"
#include "server/scheduler/dialupguard.h"

// The dial-up settings of system.cfg supply the arguments.
bool DialRasEntry(const std::string& entry, bool useSavedCredentials, const std::string& user,
                  const std::string& password, int retryCount, RasConnection& connection);
bool HangUpRasConnection(RasConnection* connection);
bool IsRasConnected(RasConnection connection);
// Entry names joined by ";".
std::string ListRasEntries();
// The scheduler's dial-up layer over the configured commands.
std::shared_ptr<IDialUpLayer> MakeCommandDialUp();
