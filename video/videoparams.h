#pragma once
// The numbers of a recording as the control's properties give them: sound
// settings mapped to rates and widths, the time limit, the expected data rate
// and the status line's time and size text.

#include <cstdint>
#include <string>

// SoundFrequency: a list position of the property page (0..7) or a rate.
int MapSampleRate(std::int32_t soundFrequency);
// SoundSampleBit: 1 and 16 mean 16-bit samples, anything else 8-bit.
int MapSampleBits(std::int16_t soundSampleBit);
// SoundChannel as stored: the remainder of the value divided by 2, with its sign.
std::int16_t ReduceSoundChannel(std::int16_t value);
// TimeLimit as a script sets it: 30..600 seconds.
std::int32_t ClampTimeLimit(std::int32_t seconds);

// Bytes per second of a recording at 4 frames of 24-bit pixels a second
// with PCM sound.
std::int64_t RecordingDataRate(int width, int height, int channels, int bitsPerSample, int sampleRate);

// "  60.00    54.0MB": seconds and a byte count, as the status line shows them.
std::string FormatStatusText(double seconds, std::int64_t bytes);
