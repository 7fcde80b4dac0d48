// What both monitoring tests use: a desktop that records the files it is asked to open, and
// a file's bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "admin/monitor/desktopfiles.h"

namespace monitortests {

class RecordingOpener : public IDesktopOpener {
  public:
    RecordingOpener() { SetDesktopOpener(this); }
    ~RecordingOpener() override { SetDesktopOpener(nullptr); }
    bool OpenFile(const QString& path) override {
        opened.push_back(path.toStdString());
        return true;
    }
    std::vector<std::string> opened;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace monitortests
