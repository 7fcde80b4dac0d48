#pragma once
// Sound devices without a microphone, through ALSA's own configuration
// (ALSA_CONFIG_PATH names a file of this process's own):
//   "zqsignal"   the file plugin: capture gives the bytes of SignalFile(),
//                read at whatever format the device is opened with;
//   "zqfailing"  the same signal for FailingFrames frames, then every read fails;
//   "zqplayonly" a device without a capture side, which cannot be opened;
//   "zqabsent"   a name no device answers to.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../common/tempfolder.h"

class SoundDevices {
  public:
    static constexpr long FailingFrames = 12000;

    static SoundDevices& Get() {
        static SoundDevices devices;
        return devices;
    }
    std::filesystem::path SignalFile() const { return m_folder.Path() / "signal.raw"; }
    void WriteSignal(const std::string& bytes) const { m_folder.Write("signal.raw", bytes); }

  private:
    SoundDevices() {
        std::string signal = "infile \"" + SignalFile().string() + "\" format raw file \"/dev/null\"";
        m_folder.Write("asound.conf", "pcm_type.zqfail { lib \"" FAILING_PCM_PLUGIN "\" }\n"
                                      "pcm.zqsignal { type file slave.pcm { type null } " +
                                          signal +
                                          " }\n"
                                          "pcm.zqfailing { type zqfail frames " +
                                          std::to_string(FailingFrames) +
                                          " slave.pcm { type file slave.pcm { type null } " + signal +
                                          " } }\n"
                                          "pcm.zqplayonly { type asym playback.pcm { type null } }\n");
        WriteSignal(std::string(1 << 16, '\x80'));
        ::setenv("ALSA_CONFIG_PATH", (m_folder.Path() / "asound.conf").c_str(), 1);
    }
    TempFolder m_folder;
};
