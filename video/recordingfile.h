#pragma once
// Where one control keeps its recording: a folder of its own under the
// user's temporary folder (mode 0700), holding one file named after the
// local time the control was made (mode 0600). Both go when the control goes.

#include <string>

class CRecordingFile {
  public:
    CRecordingFile();
    ~CRecordingFile();
    CRecordingFile(const CRecordingFile&) = delete;
    CRecordingFile& operator=(const CRecordingFile&) = delete;

    // Empty when the private folder could not be made.
    const std::string& Path() const { return m_path; }
    // A new, empty file at Path() for a take (the last take is replaced);
    // a descriptor open for writing, or -1.
    int CreateForTake() const;

  private:
    std::string m_folder;
    std::string m_path;
};
