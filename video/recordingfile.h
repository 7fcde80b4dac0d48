#pragma once
// Where one control keeps its recording: a folder of its own under the
// user's temporary folder (mode 0700), holding one file named after the
// local time the control was made (mode 0600). A take is written beside it
// under a ".part" name and takes the file's name only once it is complete,
// so a take that failed or was cut off never looks finished. All of it goes
// when the control goes.

#include <string>

class CRecordingFile {
  public:
    CRecordingFile();
    ~CRecordingFile();
    CRecordingFile(const CRecordingFile&) = delete;
    CRecordingFile& operator=(const CRecordingFile&) = delete;

    // Empty when the private folder could not be made.
    const std::string& Path() const { return m_path; }
    // A new, empty file for a take (the last take is removed); a descriptor
    // open for writing, or -1.
    int CreateForTake() const;
    // Ends the take: a complete one becomes Path(), any other is removed.
    // True when Path() now holds the take.
    bool FinishTake(bool complete) const;

  private:
    std::string m_folder;
    std::string m_path;
    std::string m_partPath;
};
