// Dial-up links brought up and down by configured commands (for example
// Debian's pon and poff with the peers of /etc/ppp/peers). The commands are
// machine registry values under "SOFTWARE\Zanth Quorvel\RasDial":
//   DialCommand    words run with the entry name appended, e.g. "pon"
//   HangUpCommand  e.g. "poff"
//   StatusCommand  exits 0 while the entry's link is up, e.g. "plog"-style
//                  script; without it a link counts as up after its dial
//   PeersFolder    one file per entry (default /etc/ppp/peers)
// Without DialCommand and HangUpCommand dial-up is not available.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using RasConnection = uint64_t; // 0: no connection
using RasModule = void*;        // null: not available

RasModule LoadRasApi();
void FreeRasApi(RasModule module);
bool RasApiLoaded();

// The layer's calls; each fails when the layer is not loaded.
bool RasEntryExists(const std::string& entry);
std::vector<std::string> RasEntryNames();
// 0 on success, else the command's exit status (or -1).
int RasDialEntry(const std::string& entry, const std::string& user, const std::string& password,
                 RasConnection& connection);
int RasHangUp(RasConnection connection);
bool RasConnected(RasConnection connection);
std::string RasErrorText(int code);
