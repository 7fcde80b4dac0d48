// Files the queue removes are kept, emptied, as spares of their folder and
// taken again for the next new file there. On a filesystem without a
// journal, making a file in a folder where many files were removed a moment
// ago is slow (the filesystem passes over every recently freed inode before
// it takes one), and freeing a file's blocks can wait for the disk (online
// discard). With spares a new queue file costs a rename, and the blocks are
// freed when a message is removed, off the path of an SMTP reply.
//
// Spares have temporary names, so start-up removes those of an earlier run
// like any other temporary; scans and listings skip them.
#pragma once

#include <filesystem>
#include <string>

// Opens a new file at path for writing: a spare of its folder renamed there,
// or a file made now (mode 0644). With exclusive an existing file at path is
// never replaced: -1 with errno EEXIST, as with O_EXCL. -1 on failure.
int OpenNewFile(const std::filesystem::path& path, bool exclusive);
// Removes a file: emptied and kept as a spare of its folder while the folder
// has fewer than MaxSpares, else unlinked.
void RemoveFile(const std::filesystem::path& path);
// Before a rename replaces path: a second name for the file about to be
// replaced, so that it outlives the rename; empty when none is wanted.
std::filesystem::path LinkSpare(const std::filesystem::path& path);
// After that rename: the spare is emptied and kept when the rename replaced
// the file, else removed (it is still a name of the file in place).
void KeepSpare(const std::filesystem::path& spare, bool replaced);
// Whether a file name is one of a spare.
bool IsSpareName(const std::string& name);

constexpr size_t MaxSpares = 128;
