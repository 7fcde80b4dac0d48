// Backups of the configuration and the mail store into zip archives in the
// backup folder, their list, deletion and restore.
#pragma once

#include <string>

// <stamp>_conf.zip of the configuration files and the directory's data.
bool BackupConfiguration(const std::string& stampFormat);
// <stamp>_mail/<folder>.zip for every folder of the mail store; true when
// every folder was archived.
bool BackupMailStore(const std::string& stampFormat);
// "name:mtime" of each file of the backup folder, joined by ";".
std::string ListBackupFiles();
// name must be a file of the backup folder's own listing.
bool DeleteBackupFile(const std::string& name);
// Extracts into a staging folder, then moves the files into place: a
// "_mail.zip" into the mail store, anything else (only the configuration
// files and the directory data) into the program folder.
bool RestoreBackup(const std::string& name);

// A strftime format that makes a safe backup name: date fields, letters,
// digits, "_" and "-" only, at most 63 characters.
bool IsValidBackupNameFormat(const std::string& stampFormat);
// The time stamp of a new backup (seconds since 1970 for an invalid format).
std::string MakeBackupStamp(const std::string& stampFormat);
