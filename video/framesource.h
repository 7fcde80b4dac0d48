#pragma once
// Where the pictures of a recording come from: a V4L2 device (/dev/video0
// to /dev/video9, through libv4l2 so that every device gives 24-bit BGR), or
// a test pattern where no device exists or where it is chosen.

#include <cstdint>
#include <memory>
#include <vector>

// A frame as the AVI file holds it: bottom-up BGR rows, each padded to 4 bytes.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

class IFrameSource {
  public:
    virtual ~IFrameSource() = default;
    // The next picture at the size of the frame (width and height set).
    virtual bool Grab(VideoFrame& frame) = 0;
    virtual bool IsTestPattern() const { return false; }
};

// Which sources the capture uses; the default comes from ZQ_VIDEO_SOURCE
// ("pattern", "none", or devices with the pattern where there is none).
enum class CaptureSource { Automatic, Pattern, None };
void SetCaptureSource(CaptureSource source);

// The driver numbers that answer: V4L2 capture devices, or {0} for the pattern.
std::vector<int> ProbeDrivers();
// A source for driver `number` (of ProbeDrivers()), or null when it does not connect.
std::unique_ptr<IFrameSource> ConnectDriver(int number);

// The deterministic pattern: frame `index` always looks the same.
void DrawTestPattern(VideoFrame& frame, std::uint64_t index);
