#pragma once
// The recorder's face: the video area, the status line and the preview,
// record, stop and play buttons. It previews and records through the
// capture device, plays the take back from the file, counts time in quarter
// seconds and shows the time left with the expected or reached size.

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "video/avifile.h"
#include "video/drawcontrols.h"
#include "video/recordingfile.h"
#include "video/soundsource.h"
#include "video/videocapture.h"

// Shows frames inside the panel: the live picture or the playback.
class CFrameView : public QWidget {
    Q_OBJECT
  public:
    explicit CFrameView(QWidget* parent) : QWidget(parent) {}
    void ShowFrame(const QImage& image);
    const QImage& Frame() const { return m_image; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QImage m_image;
};

// A recorded frame (bottom-up BGR rows) as an image.
QImage FrameToImage(const VideoFrame& frame);

struct PanelParameters {
    std::int32_t timeLimit = 60;
    int sampleRate = 22050;
    int channels = 1;
    int bitsPerSample = 8;
    int width = 320;
    int height = 240;
};

class CVideoPanel : public QWidget {
    Q_OBJECT
  public:
    CVideoPanel(const CRecordingFile& file, const PanelParameters& parameters, QWidget* parent = nullptr);
    ~CVideoPanel() override;

    void SetParameters(const PanelParameters& parameters);
    const PanelParameters& Parameters() const { return m_params; }
    void UpdateStatusText();

    void OnPreview();
    void OnRecord();
    void OnStop();
    void OnPlay();
    void OnTimer();

    bool Recording() const { return m_recording; }
    bool Previewing() const { return m_previewing; }
    bool Playing() const { return m_playing; }
    bool HasMedia() const { return m_hasMedia; }
    // A take that ended with a complete file (what may be uploaded).
    bool HasCompleteRecording() const { return m_complete; }
    // Where the sound comes from, as the panel last learned it.
    SoundState Sound() const { return m_sound; }
    int RecordedSeconds() const { return m_recordedSeconds; }
    int TickCount() const { return m_tickCount; }
    int TickLimit() const { return m_tickLimit; }

    CImageButton* PreviewButton() const { return m_preview; }
    CImageButton* RecordButton() const { return m_record; }
    CImageButton* StopButton() const { return m_stop; }
    CImageButton* PlayButton() const { return m_play; }
    CShadowStatic* StatusLine() const { return m_status; }
    CBitmapStatic* VideoArea() const { return m_area; }
    CFrameView* LiveView() const { return m_live; }
    CFrameView* PlaybackView() const { return m_playback; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void ShowStatus(double seconds, std::int64_t bytes);
    bool OpenAndAttach();
    void SetButtons(bool preview, bool record, bool stop, bool play);
    void NoDevice();
    // Takes the capture's word on the sound and says what stands in for a
    // missing or failed device.
    void UpdateSound(SoundState state, const std::string& error);
    void ShowSourceMessage();
    QRect PreviewRectangle() const;
    void ShowPlaybackFrame();

    const CRecordingFile& m_file;
    PanelParameters m_params;
    CImageButton* m_preview;
    CImageButton* m_stop;
    CImageButton* m_play;
    CImageButton* m_record;
    CShadowStatic* m_status;
    CBitmapStatic* m_area;
    CFrameView* m_live;
    CFrameView* m_playback;
    QTimer m_timer;
    QTimer m_playbackTimer;
    CVideoCapture m_capture;
    CAviReader m_reader;
    std::size_t m_playbackFrame = 0;
    std::int64_t m_dataRate = 0;
    int m_tickLimit = 0;
    int m_tickCount = 0;
    int m_recordedSeconds = 0;
    bool m_previewing = false;
    bool m_recording = false;
    bool m_playing = false;
    bool m_hasMedia = false;
    bool m_complete = false;
    bool m_cameraMissing = false;
    bool m_testPattern = false;
    SoundState m_sound = SoundState::TestTone;
    std::string m_soundError;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
