#pragma once
// Where the sound of a recording comes from: the system's capture device
// through ALSA (the device ZQ_SOUND_DEVICE names, "default" when unset, so
// that PulseAudio and PipeWire desktops are reached through their ALSA
// plugins), or a steady test tone where no device is present ("none" names
// none). Samples are PCM as the AVI file holds them: unsigned 8-bit or
// signed 16-bit little-endian, channels interleaved.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SoundFormat {
    int sampleRate = 22050;
    int channels = 1;
    int bitsPerSample = 8;
    int BlockAlign() const { return channels * (bitsPerSample / 8); }
};

class ISoundSource {
  public:
    virtual ~ISoundSource() = default;
    // Appends up to `maxBlocks` sample blocks that have arrived (a device
    // gives what it has captured so far, never waiting); false when the
    // source failed for good, with Error() telling why.
    virtual bool Read(std::uint64_t maxBlocks, std::vector<std::uint8_t>& out) = 0;
    virtual std::string Error() const { return {}; }
};

enum class SoundState {
    Device,   // sound from the capture device
    TestTone, // no device is present: the tone stands in
    Failed,   // a device is there but could not be opened or stopped working
};

struct SoundOpening {
    std::unique_ptr<ISoundSource> source; // null when Failed
    SoundState state = SoundState::TestTone;
    std::string error;
};

// The ALSA name of the capture device; SetSoundDevice overrides the setting.
std::string SoundDevice();
void SetSoundDevice(const std::string& name);

// Opens the device at the format and starts capturing; the tone where no
// device is present.
SoundOpening OpenSoundSource(const SoundFormat& format);
// Whether a device is there and opens, without capturing (state and error only).
SoundOpening ProbeSoundSource();

// `count` sample blocks of silence.
std::vector<std::uint8_t> Silence(const SoundFormat& format, std::uint64_t count);
// PCM of the tone: `count` sample blocks starting at block `first`.
std::vector<std::uint8_t> SynthesizeTone(int sampleRate, int channels, int bitsPerSample, std::uint64_t first,
                                         std::uint64_t count);
