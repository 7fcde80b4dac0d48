// Room kept in the status folder for the records of delivery results: a few
// spare files whose blocks are allocated while there is room. When the disk
// fills, a result that cannot be written the ordinary way (a peer has taken
// the message) is written into a spare and renamed over the status file, so
// that neither a later pass nor the next start sends the message again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

// Makes the spares that are missing in the folder, while there is room.
void KeepRecordReserve(const std::filesystem::path& statusFolder);
// The same, but only when a spare was taken or could not be made since the
// last time all were there: cheap enough for every record that found room.
void RefillRecordReserve(const std::filesystem::path& statusFolder);
// Renames a spare of the target's folder to target and opens it for writing
// (its blocks stay allocated); -1 when no spare is left.
int TakeRecordReserve(const std::filesystem::path& target);
// The number of spares the folder holds.
int CountRecordReserve(const std::filesystem::path& statusFolder);

// Room claimed for one record of a status file before a step whose result
// must be recorded (a message handed to a peer): a file in the status folder
// with room for the record allocated, room of its own or, when the disk has
// none, a spare. Released unused, a spare goes back to the reserve and room
// of its own waits, open, for the next claim in its folder.
class CRecordRoom {
  public:
    CRecordRoom() = default;
    // Room for a record of about recordSize bytes for the status file.
    CRecordRoom(const std::filesystem::path& status, size_t recordSize);
    ~CRecordRoom();
    CRecordRoom(const CRecordRoom&) = delete;
    CRecordRoom& operator=(const CRecordRoom&) = delete;

    bool Held() const { return m_fd >= 0; }
    // The file to write the record into, and its name; the writer takes
    // both over (it renames the file over the status file).
    int TakeFd();
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    int m_fd = -1;
    off_t m_allocated = 0;
    bool m_spare = false;
};
