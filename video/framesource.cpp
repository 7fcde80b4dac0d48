#include "video/framesource.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

CaptureSource SourceFromEnvironment() {
    const char* value = std::getenv("ZQ_VIDEO_SOURCE");
    std::string text = value ? value : "";
    if (text == "pattern")
        return CaptureSource::Pattern;
    if (text == "none")
        return CaptureSource::None;
    return CaptureSource::Automatic;
}

std::atomic<CaptureSource> g_source{SourceFromEnvironment()};

// Marks the pattern in the driver list of the automatic choice.
constexpr int PatternDriver = 0;

std::uint32_t RowBytes(int width) {
    return (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
}

class CPatternSource : public IFrameSource {
  public:
    bool Grab(VideoFrame& frame) override {
        DrawTestPattern(frame, m_index++);
        return true;
    }
    bool IsTestPattern() const override { return true; }

  private:
    std::uint64_t m_index = 0;
};

class CDeviceSource : public IFrameSource {
  public:
    explicit CDeviceSource(int fd) : m_fd(fd) {}
    ~CDeviceSource() override { v4l2_close(m_fd); }

    bool Grab(VideoFrame& frame) override {
        if (!Configure(frame.width, frame.height))
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return false;
        ssize_t got = v4l2_read(m_fd, m_buffer.data(), m_buffer.size());
        if (got < static_cast<ssize_t>(m_format.fmt.pix.bytesperline * m_format.fmt.pix.height))
            return false;
        // Top-down rows of the device into the bottom-up frame, cut or padded
        // to the frame's size.
        std::uint32_t row = RowBytes(frame.width);
        frame.pixels.assign(static_cast<std::size_t>(row) * frame.height, 0);
        int rows = std::min<int>(frame.height, static_cast<int>(m_format.fmt.pix.height));
        std::size_t copy = std::min<std::size_t>(static_cast<std::size_t>(frame.width) * 3,
                                                 static_cast<std::size_t>(m_format.fmt.pix.width) * 3);
        for (int y = 0; y < rows; ++y)
            std::memcpy(frame.pixels.data() + static_cast<std::size_t>(frame.height - 1 - y) * row,
                        m_buffer.data() + static_cast<std::size_t>(y) * m_format.fmt.pix.bytesperline, copy);
        return true;
    }

  private:
    bool Configure(int width, int height) {
        if (width == m_width && height == m_height)
            return true;
        std::memset(&m_format, 0, sizeof m_format);
        m_format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_format.fmt.pix.width = static_cast<unsigned>(width);
        m_format.fmt.pix.height = static_cast<unsigned>(height);
        m_format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        m_format.fmt.pix.field = V4L2_FIELD_ANY;
        if (v4l2_ioctl(m_fd, VIDIOC_S_FMT, &m_format) < 0 ||
            m_format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24)
            return false;
        if (m_format.fmt.pix.bytesperline < m_format.fmt.pix.width * 3)
            m_format.fmt.pix.bytesperline = m_format.fmt.pix.width * 3;
        m_buffer.resize(static_cast<std::size_t>(m_format.fmt.pix.bytesperline) * m_format.fmt.pix.height);
        m_width = width;
        m_height = height;
        return true;
    }

    int m_fd;
    int m_width = 0;
    int m_height = 0;
    v4l2_format m_format{};
    std::vector<std::uint8_t> m_buffer;
};

int OpenDevice(int number) {
    std::string path = "/dev/video" + std::to_string(number);
    int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    v4l2_capability caps{};
    if (v4l2_ioctl(fd, VIDIOC_QUERYCAP, &caps) < 0 ||
        !((caps.capabilities & V4L2_CAP_DEVICE_CAPS ? caps.device_caps : caps.capabilities) &
          V4L2_CAP_VIDEO_CAPTURE)) {
        v4l2_close(fd);
        return -1;
    }
    return fd;
}

bool UsePattern(const std::vector<int>& devices) {
    CaptureSource source = g_source.load();
    return source == CaptureSource::Pattern || (source == CaptureSource::Automatic && devices.empty());
}

} // namespace

void SetCaptureSource(CaptureSource source) {
    g_source = source;
}

std::vector<int> ProbeDrivers() {
    std::vector<int> devices;
    CaptureSource source = g_source.load();
    if (source == CaptureSource::None)
        return devices;
    if (source == CaptureSource::Automatic) {
        for (int n = 0; n < 10; ++n) {
            int fd = OpenDevice(n);
            if (fd >= 0) {
                devices.push_back(n);
                v4l2_close(fd);
            }
        }
    }
    if (UsePattern(devices))
        return {PatternDriver};
    return devices;
}

std::unique_ptr<IFrameSource> ConnectDriver(int number) {
    CaptureSource source = g_source.load();
    if (source == CaptureSource::None)
        return nullptr;
    if (source == CaptureSource::Pattern)
        return std::make_unique<CPatternSource>();
    int fd = OpenDevice(number);
    if (fd >= 0)
        return std::make_unique<CDeviceSource>(fd);
    // The automatic choice lists the pattern only when no device answers.
    if (UsePattern(ProbeDrivers()))
        return std::make_unique<CPatternSource>();
    return nullptr;
}

void DrawTestPattern(VideoFrame& frame, std::uint64_t index) {
    static const std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                            {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}}; // BGR
    std::uint32_t row = RowBytes(frame.width);
    frame.pixels.assign(static_cast<std::size_t>(row) * frame.height, 0);
    int box = std::max(8, frame.height / 8);
    int boxX =
        frame.width > box ? static_cast<int>((index * 8) % static_cast<std::uint64_t>(frame.width - box)) : 0;
    for (int y = 0; y < frame.height; ++y) {
        std::uint8_t* line = frame.pixels.data() + static_cast<std::size_t>(frame.height - 1 - y) * row;
        for (int x = 0; x < frame.width; ++x) {
            const std::uint8_t* c = bars[(x * 8) / std::max(1, frame.width)];
            bool inBox = y >= frame.height / 2 - box / 2 && y < frame.height / 2 + box / 2 && x >= boxX &&
                         x < boxX + box;
            for (int k = 0; k < 3; ++k)
                line[x * 3 + k] = inBox ? static_cast<std::uint8_t>(64) : c[k];
        }
    }
}
