// The life cycle of the running server, the same in service and stand-alone mode.
#pragma once

bool StartNetworking();
void StopNetworking();
// Folders, settings, logs and start-up housekeeping.
void LoadServerConfiguration();
// Starts every service whose service.cfg record asks for it, then the workers.
void StartAllServices();
// Stops every running service and worker, with log lines.
void StopAllServices();
// Stops everything but the admin listener, silently.
void StopServicesExceptAdmin();
// Start-all followed by the admin check; false when the admin service does not run.
bool StartServer();
// Stop-all followed by the stop of every remaining session thread, within
// 15 seconds; false (or an exit with status 1 at once, when threads still
// run) when the stop did not end cleanly, with the reason in the system log.
bool ShutdownServer();
