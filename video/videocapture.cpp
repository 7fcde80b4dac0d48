#include "video/videocapture.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {
std::mutex g_driversMu;
std::vector<int> g_drivers;
} // namespace

std::vector<int> CVideoCapture::DriverList() {
    std::lock_guard lock(g_driversMu);
    return g_drivers;
}

void CVideoCapture::ForgetDriverList() {
    std::lock_guard lock(g_driversMu);
    g_drivers.clear();
}

CVideoCapture::~CVideoCapture() {
    Close();
}

bool CVideoCapture::IsOpen() const {
    std::lock_guard lock(m_mu);
    return m_source != nullptr;
}

bool CVideoCapture::UsesTestPattern() const {
    std::lock_guard lock(m_mu);
    return m_source && m_source->IsTestPattern();
}

SoundState CVideoCapture::SoundStatus() const {
    std::lock_guard lock(m_mu);
    return m_soundState;
}

std::string CVideoCapture::SoundError() const {
    std::lock_guard lock(m_mu);
    return m_soundError;
}

bool CVideoCapture::LastRecordingComplete() const {
    std::lock_guard lock(m_mu);
    return m_lastComplete;
}

int CVideoCapture::Open(std::int16_t position, int width, int height) {
    Close();
    {
        std::lock_guard lock(m_mu);
        m_requestedWidth = width;
        m_requestedHeight = height;
        m_quit = false;
        m_threadReady = false;
    }
    m_thread = std::thread(&CVideoCapture::Run, this);
    {
        std::unique_lock lock(m_mu);
        m_wake.wait(lock, [this] { return m_threadReady; });
    }
    {
        std::lock_guard lock(g_driversMu);
        if (g_drivers.empty())
            g_drivers = ProbeDrivers();
    }
    int result = SelectDriver(position);
    if (result)
        return result;
    Close();
    return 0;
}

int CVideoCapture::SelectDriver(std::int16_t position) {
    std::vector<int> drivers = DriverList();
    if (position < 0 || position >= static_cast<int>(drivers.size()))
        return 0;
    std::unique_lock lock(m_mu);
    if (!m_thread.joinable())
        return 0;
    if (position == m_current && m_source)
        return 1;
    m_preview = false;
    if (m_recording)
        FinishRecording(lock);
    auto source = ConnectDriver(drivers[position]);
    if (!source)
        return 0;
    m_source = std::move(source);
    m_current = position;
    m_frame.width = m_requestedWidth > 0 ? m_requestedWidth : 320;
    m_frame.height = m_requestedHeight > 0 ? m_requestedHeight : 240;
    return 1;
}

void CVideoCapture::Close() {
    {
        std::unique_lock lock(m_mu);
        m_preview = false;
        m_sink = nullptr;
        if (m_recording)
            FinishRecording(lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mu);
    m_source.reset();
    m_current = -1;
}

int CVideoCapture::AttachPreview(PreviewSink sink, int x, int y, int width, int height, int intervalMs) {
    std::lock_guard lock(m_mu);
    if (!m_source)
        return 0;
    // A larger area shows the picture centred at its own size.
    if (width > m_frame.width) {
        x += (width - m_frame.width) / 2;
        width = m_frame.width;
    }
    if (height > m_frame.height) {
        y += (height - m_frame.height) / 2;
        height = m_frame.height;
    }
    m_previewRect = {x, y, width, height};
    m_previewInterval = std::max(1, intervalMs);
    m_sink = std::move(sink);
    m_preview = true;
    m_wake.notify_all();
    return 1;
}

CVideoCapture::Rect CVideoCapture::PreviewRect() const {
    std::lock_guard lock(m_mu);
    return m_previewRect;
}

int CVideoCapture::StartRecording(int fd, float framesPerSecond, int timeLimitSeconds,
                                  int /*dropLimitPercent*/, bool audio, int sampleRate, int channels,
                                  int bitsPerSample) {
    std::unique_lock lock(m_mu);
    if (!m_source || m_recording || framesPerSecond <= 0 || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    m_format = AviFormat{};
    m_format.width = m_frame.width;
    m_format.height = m_frame.height;
    m_format.microSecondsPerFrame = static_cast<std::uint32_t>(1000000.0 / framesPerSecond);
    m_format.audio = audio;
    m_format.sampleRate = sampleRate;
    // Mono or stereo, whatever a page stored: a wild count would ask for
    // a buffer of that many channels per sample.
    m_format.channels = std::clamp(channels, 1, 2);
    m_format.bitsPerSample = bitsPerSample == 16 ? 16 : 8;
    if (!m_writer.Open(fd, m_format)) {
        ::close(fd);
        return 0;
    }
    m_fps = framesPerSecond;
    m_recordFrames = 0;
    m_audioBlocks = 0;
    if (audio) {
        SoundOpening sound =
            OpenSoundSource({m_format.sampleRate, m_format.channels, m_format.bitsPerSample});
        m_sound = std::move(sound.source);
        m_soundState = sound.state;
        m_soundError = sound.error;
    }
    m_frameLimit = static_cast<std::uint64_t>(std::llround(framesPerSecond * std::max(1, timeLimitSeconds)));
    m_recordStart = std::chrono::steady_clock::now();
    m_recording = true;
    m_lastComplete = false;
    // The first frame at once: a take stopped right away still has a picture.
    if (!RecordFrame()) {
        FinishRecording(lock);
        return 0;
    }
    m_wake.notify_all();
    return 1;
}

bool CVideoCapture::RecordFrame() {
    if (!m_source || !m_source->Grab(m_frame) ||
        !m_writer.WriteFrame(m_frame.pixels.data(), m_frame.pixels.size()))
        return false;
    ++m_recordFrames;
    // The sound that has arrived up to this frame's time.
    if (!WriteSound(SoundBlocksDue(), false))
        return false;
    if (m_preview && m_sink)
        m_sink(m_frame);
    return true;
}

std::uint64_t CVideoCapture::SoundBlocksDue() const {
    return static_cast<std::uint64_t>(
        std::floor(static_cast<double>(m_format.sampleRate) * m_recordFrames / m_fps));
}

bool CVideoCapture::WriteSound(std::uint64_t until, bool final) {
    if (!m_format.audio || until <= m_audioBlocks)
        return true;
    SoundFormat format{m_format.sampleRate, m_format.channels, m_format.bitsPerSample};
    std::uint64_t wanted = until - m_audioBlocks;
    std::vector<std::uint8_t> pcm;
    if (m_sound && !m_sound->Read(wanted, pcm)) {
        // The pictures go on; silence keeps the sound in step with them.
        m_soundState = SoundState::Failed;
        m_soundError = m_sound->Error();
        m_sound.reset();
    }
    std::uint64_t got = pcm.size() / format.BlockAlign();
    if ((final || !m_sound) && got < wanted) {
        auto quiet = Silence(format, wanted - got);
        pcm.insert(pcm.end(), quiet.begin(), quiet.end());
    }
    if (pcm.empty())
        return true;
    if (!m_writer.WriteAudio(pcm.data(), pcm.size()))
        return false;
    m_audioBlocks += pcm.size() / format.BlockAlign();
    return true;
}

int CVideoCapture::StopRecording() {
    std::unique_lock lock(m_mu);
    if (!m_recording)
        return 0;
    return FinishRecording(lock) ? 1 : 0;
}

bool CVideoCapture::FinishRecording(std::unique_lock<std::mutex>&) {
    m_recording = false;
    // The sound runs as long as the pictures: what the device still holds,
    // silence for the rest.
    bool sound = WriteSound(SoundBlocksDue(), true);
    m_sound.reset();
    m_lastComplete = m_writer.Close() && sound && m_recordFrames > 0;
    m_wake.notify_all();
    return m_lastComplete;
}

bool CVideoCapture::WaitRecordingEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mu);
    return m_wake.wait_for(lock, timeout, [this] { return !m_recording; });
}

void CVideoCapture::Run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mu);
    m_threadReady = true;
    m_wake.notify_all();
    Clock::time_point nextPreview = Clock::now();
    while (!m_quit) {
        Clock::time_point now = Clock::now();
        Clock::time_point nextRecord = Clock::time_point::max();
        if (m_recording) {
            nextRecord = m_recordStart + std::chrono::microseconds(static_cast<std::int64_t>(
                                             m_recordFrames * m_format.microSecondsPerFrame));
            if (now >= nextRecord) {
                // The time limit ends the take when the last frame's time is
                // over, so that its sound has arrived.
                if (m_recordFrames >= m_frameLimit || !RecordFrame())
                    FinishRecording(lock);
                continue;
            }
        }
        if (m_preview && !m_recording) {
            if (now >= nextPreview) {
                if (m_source && m_source->Grab(m_frame) && m_sink)
                    m_sink(m_frame);
                nextPreview = now + std::chrono::milliseconds(m_previewInterval);
                continue;
            }
            m_wake.wait_until(lock, std::min(nextPreview, nextRecord));
        } else if (m_recording) {
            m_wake.wait_until(lock, nextRecord);
        } else {
            m_wake.wait(lock);
        }
    }
}
