#pragma once

#include <filesystem>
#include <string_view>

// Owns a file descriptor and closes it when it goes away.
class CFileDescriptor {
  public:
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor();
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }
    // Closes now; false when close reports an error (for example a failed
    // write-back).
    bool Close();

  private:
    int m_fd;
};

// Writes every byte, going on after short writes and EINTR.
bool WriteAll(int fd, std::string_view data);
// Appends the whole content of the file source; false on a read or write error.
bool WriteFileContent(int fd, const std::filesystem::path& source);

// Puts a file's data (dataOnly) or a file or folder with its names and
// attributes on disk; false when it cannot be opened or the sync fails.
bool SyncPath(const std::filesystem::path& path, bool dataOnly);
