// The folders of the cross-process lock and pid files. Each user keeps his
// own in a folder no one else can write; root's server keeps them where
// every user can read them and no one but root can write.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

// Where root's server keeps its lock and pid files, and where other users'
// programs look for it: $ZQ_LOCK_DIR, else /run/zanthquorvel. Not made here.
std::filesystem::path GetLockFolder();

// Whether this process may keep its locks in the folder: a real folder of
// its own user that no one else can write. Anyone who can open a lock file
// can hold its lock and freeze every waiter. why says what is wrong.
bool IsOwnLockFolder(const std::filesystem::path& folder, std::string* why = nullptr);

// Where this process keeps its lock and pid files, made 0755 when missing:
// $ZQ_LOCK_DIR when it is this user's own; else for root /run/zanthquorvel,
// for another user $XDG_RUNTIME_DIR/zanthquorvel (or, without a runtime
// folder of his, zanthquorvel-<uid> in the temporary folder).
std::filesystem::path GetOwnLockFolder();

// Opens (making it when missing) the file name in folder, a folder and file
// of this user's alone (see IsOwnLockFolder), with mode; -1 otherwise.
int OpenOwnLockFile(const std::filesystem::path& folder, const std::string& name, mode_t mode);

// Opens the file name in folder for reading when what it says may be
// believed: the folder and the file are real, belong to root or to this
// user, and no one else can write them. -1 otherwise.
int OpenTrustedFile(const std::filesystem::path& folder, const std::string& name);
