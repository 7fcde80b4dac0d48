#include "video/videoparams.h"

#include <algorithm>
#include <cstdio>

int MapSampleRate(std::int32_t soundFrequency) {
    static const int positions[] = {64000, 48000, 44100, 32000, 22050, 16000, 11025, 8000};
    if (soundFrequency >= 0 && soundFrequency < 8)
        return positions[soundFrequency];
    for (int rate : positions)
        if (rate == soundFrequency)
            return rate;
    return 22050;
}

int MapSampleBits(std::int16_t soundSampleBit) {
    switch (soundSampleBit) {
    case 1:
    case 16:
        return 16;
    default:
        return 8;
    }
}

std::int16_t ReduceSoundChannel(std::int16_t value) {
    return static_cast<std::int16_t>(value % 2);
}

std::int32_t ClampTimeLimit(std::int32_t seconds) {
    return std::clamp(seconds, 30, 600);
}

std::int64_t RecordingDataRate(int width, int height, int channels, int bitsPerSample, int sampleRate) {
    return static_cast<std::int64_t>(bitsPerSample / 8) * channels * sampleRate +
           static_cast<std::int64_t>(width) * height * 12;
}

std::string FormatStatusText(double seconds, std::int64_t bytes) {
    char text[96];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%6.2f  %lldB", seconds, static_cast<long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%6.2f  %lldKB", seconds, static_cast<long long>(bytes / 1024));
    else
        std::snprintf(text, sizeof text, "%6.2f  %6.1fMB", seconds,
                      static_cast<double>(bytes) * (1.0 / 1048576));
    return text;
}
