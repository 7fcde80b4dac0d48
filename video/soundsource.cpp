#include "video/soundsource.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// A device that gives nothing for this long has stopped working (a
// Bluetooth headset may take a few seconds to start).
constexpr auto StallLimit = std::chrono::seconds(4);
// Overruns in a row without a sample in between: the device keeps failing.
constexpr int OverrunLimit = 3;
// The device's buffer: several frame intervals of the recording.
constexpr unsigned BufferMicroseconds = 1000000;

std::mutex g_deviceMu;
std::string g_device;
bool g_deviceSet = false;

// ALSA writes its own complaints to stderr; the panel reports what matters.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaOnce() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

// Errors that mean nothing answers to the name: no card, no such PCM.
bool IsAbsent(int error) {
    return error == -ENOENT || error == -ENODEV;
}

std::string AlsaError(int error) {
    return snd_strerror(error);
}

class CToneSource : public ISoundSource {
  public:
    explicit CToneSource(const SoundFormat& format) : m_format(format) {}
    bool Read(std::uint64_t maxBlocks, std::vector<std::uint8_t>& out) override {
        auto pcm =
            SynthesizeTone(m_format.sampleRate, m_format.channels, m_format.bitsPerSample, m_next, maxBlocks);
        out.insert(out.end(), pcm.begin(), pcm.end());
        m_next += maxBlocks;
        return true;
    }

  private:
    SoundFormat m_format;
    std::uint64_t m_next = 0;
};

class CAlsaSource : public ISoundSource {
  public:
    CAlsaSource(snd_pcm_t* pcm, const SoundFormat& format, std::uint64_t bufferBlocks)
        : m_pcm(pcm), m_format(format), m_bufferBlocks(bufferBlocks), m_start(Clock::now()),
          m_lastData(m_start) {}
    ~CAlsaSource() override { snd_pcm_close(m_pcm); }

    bool Read(std::uint64_t maxBlocks, std::vector<std::uint8_t>& out) override {
        if (maxBlocks == 0)
            return true;
        const std::size_t align = static_cast<std::size_t>(m_format.BlockAlign());
        std::size_t first = out.size();
        out.resize(first + maxBlocks * align);
        std::uint64_t got = 0;
        // What came before a failure is kept.
        auto fail = [&](const std::string& error) {
            out.resize(first + got * align);
            m_error = error;
            return false;
        };
        while (got < maxBlocks) {
            snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, out.data() + first + got * align,
                                                static_cast<snd_pcm_uframes_t>(maxBlocks - got));
            if (n == -EAGAIN || n == 0)
                break;
            if (n == -EPIPE || n == -ESTRPIPE) {
                // An overrun (the reader came late) or the system slept:
                // start again; the lost time is made up below.
                if (++m_overruns > OverrunLimit)
                    return fail("device keeps failing");
                int rc = snd_pcm_recover(m_pcm, static_cast<int>(n), 1);
                if (rc < 0 || (rc = snd_pcm_start(m_pcm)) < 0)
                    return fail(AlsaError(rc));
                continue;
            }
            if (n < 0)
                return fail(AlsaError(static_cast<int>(n)));
            got += static_cast<std::uint64_t>(n);
            m_overruns = 0;
        }
        Clock::time_point now = Clock::now();
        if (got > 0)
            m_lastData = now;
        else if (now - m_lastData > StallLimit)
            return fail("device gives nothing");
        // The device holds no more than its buffer: what it lags behind the
        // clock beyond that was lost (an overrun, a late start), and silence
        // stands in for it so that the sound stays in step with the pictures.
        std::uint64_t have = m_delivered + got;
        std::uint64_t elapsed = ElapsedBlocks();
        if (got < maxBlocks && elapsed > have + m_bufferBlocks) {
            std::uint64_t lost = std::min(maxBlocks - got, elapsed - have);
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(first + got * align), lost * align,
                        m_format.bitsPerSample == 16 ? 0 : 0x80);
            got += lost;
        }
        out.resize(first + got * align);
        m_delivered += got;
        return true;
    }

    std::string Error() const override { return m_error; }

  private:
    std::uint64_t ElapsedBlocks() const {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
        return static_cast<std::uint64_t>(us) * static_cast<std::uint64_t>(m_format.sampleRate) / 1000000;
    }

    snd_pcm_t* m_pcm;
    SoundFormat m_format;
    std::uint64_t m_bufferBlocks;
    Clock::time_point m_start;
    Clock::time_point m_lastData;
    std::uint64_t m_delivered = 0;
    int m_overruns = 0;
    std::string m_error;
};

// Opens the capture PCM without blocking; a state and an error on failure.
snd_pcm_t* OpenDevice(SoundOpening& result) {
    SilenceAlsaOnce();
    std::string name = SoundDevice();
    if (name.empty() || name == "none") {
        result.state = SoundState::TestTone;
        return nullptr;
    }
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
        result.state = IsAbsent(rc) ? SoundState::TestTone : SoundState::Failed;
        if (result.state == SoundState::Failed)
            result.error = AlsaError(rc);
        return nullptr;
    }
    result.state = SoundState::Device;
    return pcm;
}

} // namespace

std::string SoundDevice() {
    std::lock_guard lock(g_deviceMu);
    if (g_deviceSet)
        return g_device;
    const char* value = std::getenv("ZQ_SOUND_DEVICE");
    return value && *value ? value : "default";
}

void SetSoundDevice(const std::string& name) {
    std::lock_guard lock(g_deviceMu);
    g_device = name;
    g_deviceSet = true;
}

SoundOpening ProbeSoundSource() {
    SoundOpening result;
    if (snd_pcm_t* pcm = OpenDevice(result))
        snd_pcm_close(pcm);
    return result;
}

SoundOpening OpenSoundSource(const SoundFormat& format) {
    SoundOpening result;
    snd_pcm_t* pcm = OpenDevice(result);
    if (result.state == SoundState::TestTone) {
        result.source = std::make_unique<CToneSource>(format);
        return result;
    }
    if (!pcm)
        return result;
    snd_pcm_format_t sampleFormat = format.bitsPerSample == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
    int rc = snd_pcm_set_params(pcm, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED,
                                static_cast<unsigned>(format.channels),
                                static_cast<unsigned>(format.sampleRate), 1, BufferMicroseconds);
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (rc >= 0)
        rc = snd_pcm_get_params(pcm, &buffer, &period);
    if (rc >= 0)
        rc = snd_pcm_start(pcm);
    if (rc < 0) {
        snd_pcm_close(pcm);
        result.state = SoundState::Failed;
        result.error = AlsaError(rc);
        return result;
    }
    result.source = std::make_unique<CAlsaSource>(pcm, format, buffer);
    return result;
}

std::vector<std::uint8_t> Silence(const SoundFormat& format, std::uint64_t count) {
    // 8-bit samples are unsigned: their silence is the middle value.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(count) * format.BlockAlign(),
                                     format.bitsPerSample == 16 ? 0 : 0x80);
}

std::vector<std::uint8_t> SynthesizeTone(int sampleRate, int channels, int bitsPerSample, std::uint64_t first,
                                         std::uint64_t count) {
    std::vector<std::uint8_t> out;
    int bytes = bitsPerSample / 8;
    out.reserve(static_cast<std::size_t>(count) * channels * bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
        double t = static_cast<double>(first + i) / sampleRate;
        double v = 0.3 * std::sin(2 * M_PI * 440.0 * t);
        for (int c = 0; c < channels; ++c) {
            if (bytes == 2) {
                auto s = static_cast<std::int16_t>(std::lround(v * 32767));
                out.push_back(static_cast<std::uint8_t>(s & 0xFF));
                out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
            } else {
                out.push_back(static_cast<std::uint8_t>(std::lround(128 + v * 127)));
            }
        }
    }
    return out;
}
