#pragma once
// One capture device on a private thread: finds the drivers, connects one,
// fixes the picture size, hands preview pictures to its owner and records
// pictures with sound into an AVI file in the background.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "video/avifile.h"
#include "video/framesource.h"
#include "video/soundsource.h"

class CVideoCapture {
  public:
    using PreviewSink = std::function<void(const VideoFrame&)>;
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    CVideoCapture() = default;
    virtual ~CVideoCapture();
    CVideoCapture(const CVideoCapture&) = delete;
    CVideoCapture& operator=(const CVideoCapture&) = delete;

    // Non-zero when the driver at `position` of the driver list is connected.
    int Open(std::int16_t position, int width, int height);
    // Undoes Open and StartRecording; safe in every state.
    void Close();
    int SelectDriver(std::int16_t position);
    // Shows the live picture: the sink gets a frame every `intervalMs` on the
    // capture thread; the picture's place is PreviewRect().
    int AttachPreview(PreviewSink sink, int x, int y, int width, int height, int intervalMs);
    Rect PreviewRect() const;
    // Records into the open, empty file `fd` (taken over) in the background
    // until StopRecording, Close or the time limit.
    int StartRecording(int fd, float framesPerSecond, int timeLimitSeconds, int dropLimitPercent, bool audio,
                       int sampleRate, int channels, int bitsPerSample);
    // Non-zero when a recording was running and its file is complete.
    int StopRecording();

    bool IsOpen() const;
    // Whether the pictures are the test pattern (no camera).
    bool UsesTestPattern() const;
    // Where the sound of the running or last recording comes from, and why
    // it failed when it did (the pictures go on with silence).
    SoundState SoundStatus() const;
    std::string SoundError() const;
    // Whether the last recording ended with a complete file.
    bool LastRecordingComplete() const;
    // Waits until no recording runs (the time limit ended it); false on time-out.
    bool WaitRecordingEnd(std::chrono::milliseconds timeout);

    // The process-wide driver list, filled by the first Open that finds it empty.
    static std::vector<int> DriverList();
    static void ForgetDriverList(); // for tests: the next Open searches again

  private:
    void Run();
    bool FinishRecording(std::unique_lock<std::mutex>& lock);
    bool RecordFrame(); // under m_mu
    // Writes the sound up to sample block `until`; `final` fills with
    // silence what the source has not given. Under m_mu.
    bool WriteSound(std::uint64_t until, bool final);
    std::uint64_t SoundBlocksDue() const;

    mutable std::mutex m_mu;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_quit = false;
    bool m_threadReady = false;
    std::unique_ptr<IFrameSource> m_source;
    int m_requestedWidth = 320;
    int m_requestedHeight = 240;
    int m_current = -1; // list position of the connected driver
    VideoFrame m_frame;

    bool m_preview = false;
    PreviewSink m_sink;
    Rect m_previewRect;
    int m_previewInterval = 30;

    bool m_recording = false;
    bool m_lastComplete = false;
    CAviWriter m_writer;
    AviFormat m_format;
    std::uint64_t m_recordFrames = 0;
    std::uint64_t m_frameLimit = 0;
    std::uint64_t m_audioBlocks = 0;
    std::unique_ptr<ISoundSource> m_sound;
    SoundState m_soundState = SoundState::TestTone;
    std::string m_soundError;
    double m_fps = 4;
    std::chrono::steady_clock::time_point m_recordStart;
};
