// Room kept in the status folder for the records of delivery results: a few
// spare files whose blocks are allocated while there is room. When the disk
// fills, a result that cannot be written the ordinary way (a peer has taken
// the message) is written into a spare and renamed over the status file, so
// that neither a later pass nor the next start sends the message again.
#pragma once

#include <filesystem>

// Makes the spares that are missing in the folder, while there is room.
void KeepRecordReserve(const std::filesystem::path& statusFolder);
// Renames a spare of the target's folder to target and opens it for writing
// (its blocks stay allocated); -1 when no spare is left.
int TakeRecordReserve(const std::filesystem::path& target);
// The number of spares the folder holds.
int CountRecordReserve(const std::filesystem::path& statusFolder);
