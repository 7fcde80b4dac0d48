// The local directory server of the address book: slapd, run as a child of
// the server from the generated ldap/slapd.conf, and the thread that checks
// every ten hours that it still answers.
#pragma once

#include "common/serviceconfig.h"
#include "common/threads.h"

// 0 when the configuration is (or already was) written and accepted; -1 when
// slapd is missing; otherwise the configuration check's non-zero result.
int LoadLdapDll();
// 0 when unloaded or not loaded; -1 while the server runs (nothing done).
int UnloadLdapDll();

// True when slapd now runs and listens on the record's address and port
// (loopback when the record names no address).
bool StartLdapServer(ServiceSettings& settings);
// False when not running or not loaded; true once slapd has ended.
bool StopLdapServer();
void StartLdapServerLogged();
void StopLdapServerLogged();
void RestartLdapServer();

// True when the directory answers a search of its base.
bool CheckLdapServer();

// The watch thread: every ten hours, restarts a running server that no
// longer answers.
void LdapCheckThread(const CStopToken& stop);
bool StartLdapCheckDaemon();
bool StopLdapCheckDaemon();
