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

// True when our slapd now runs and listens on the record's address and port
// (loopback when the record names no address). A taken port logs the bind
// lines, a configuration that slaptest refuses its complaints.
bool StartLdapServer(ServiceSettings& settings);
// Stops a slapd of this program folder that an earlier run left running.
void StopLeftoverLdapServer();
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

// Stops the directory server and its check for a backup or restore, and
// brings them back as they were.
int SuspendLdapServices();
bool ResumeLdapServices();
