#include "video/videopanel.h"

#include <QFrame>
#include <QMetaObject>
#include <QPainter>

#include "video/videoparams.h"

namespace {
// The panel's layout in dialog units; a unit is two pixels.
constexpr int Unit = 2;
QRect Units(int x, int y, int w, int h) {
    return QRect(x * Unit, y * Unit, w * Unit, h * Unit);
}
const QString NoDeviceText = QStringLiteral("Not Found Capture Device!");
const QColor NoticeColour(255, 220, 90);

// What the status line shows after the time instead of the size while the
// sound is not the device's.
const char* SoundNote(SoundState sound) {
    switch (sound) {
    case SoundState::TestTone:
        return "tone";
    case SoundState::Failed:
        return "silent";
    default:
        return nullptr;
    }
}
} // namespace

QImage FrameToImage(const VideoFrame& frame) {
    QImage image(frame.width, frame.height, QImage::Format_RGB888);
    std::size_t row = (static_cast<std::size_t>(frame.width) * 3 + 3) & ~std::size_t(3);
    if (frame.pixels.size() < row * frame.height)
        return {};
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* src = frame.pixels.data() + (frame.height - 1 - y) * row;
        std::uint8_t* dst = image.scanLine(y);
        for (int x = 0; x < frame.width; ++x) {
            dst[x * 3] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    return image;
}

void CFrameView::ShowFrame(const QImage& image) {
    m_image = image;
    update();
}

void CFrameView::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), Qt::black);
    if (!m_image.isNull())
        g.drawImage(QPoint(0, 0), m_image); // an area smaller than the picture shows its top-left part
}

CVideoPanel::CVideoPanel(const CRecordingFile& file, const PanelParameters& parameters, QWidget* parent)
    : QWidget(parent), m_file(file), m_params(parameters) {
    setObjectName(QStringLiteral("VideoPanel"));
    setFixedSize(129 * Unit, 117 * Unit);
    m_status = new CShadowStatic(this);
    m_status->setGeometry(Units(5, 100, 56, 11));
    m_record = new CImageButton(this);
    m_record->setGeometry(Units(80, 101, 13, 9));
    m_stop = new CImageButton(this);
    m_stop->setGeometry(Units(95, 101, 13, 9));
    m_play = new CImageButton(this);
    m_play->setGeometry(Units(110, 101, 13, 9));
    m_area = new CBitmapStatic(this);
    m_area->setGeometry(Units(3, 2, 123, 93));
    m_area->setContentsMargins(1, 1, 1, 1);
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setGeometry(Units(3, 97, 123, 17));
    frame->lower();
    m_preview = new CImageButton(this);
    m_preview->setGeometry(Units(65, 101, 13, 9));
    m_record->setToolTip(tr("Record"));
    m_stop->setToolTip(tr("Stop"));
    m_play->setToolTip(tr("Play"));
    m_preview->setToolTip(tr("Preview"));
    m_live = new CFrameView(this);
    m_live->hide();
    m_playback = new CFrameView(m_area);
    m_playback->hide();

    connect(m_preview, &QAbstractButton::clicked, this, &CVideoPanel::OnPreview);
    connect(m_record, &QAbstractButton::clicked, this, &CVideoPanel::OnRecord);
    connect(m_stop, &QAbstractButton::clicked, this, &CVideoPanel::OnStop);
    connect(m_play, &QAbstractButton::clicked, this, &CVideoPanel::OnPlay);
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &CVideoPanel::OnTimer);
    connect(&m_playbackTimer, &QTimer::timeout, this, &CVideoPanel::ShowPlaybackFrame);

    // Set-up: pictures, the expected size, then a probe of the device.
    m_record->SetStatePictures(220, Qt::black, 222, Qt::black);
    m_stop->SetStatePictures(225, Qt::black, 224, Qt::black);
    m_play->SetStatePictures(221, Qt::black, 223, Qt::black);
    m_preview->SetStatePictures(227, Qt::black, 228, Qt::black);
    for (auto* b : {m_record, m_stop, m_play, m_preview})
        b->EnableTransparency(false);
    m_dataRate = RecordingDataRate(m_params.width, m_params.height, m_params.channels, m_params.bitsPerSample,
                                   m_params.sampleRate);
    SoundOpening sound = ProbeSoundSource();
    m_sound = sound.state;
    m_soundError = sound.error;
    ShowStatus(m_params.timeLimit, m_params.timeLimit * m_dataRate);
    if (m_capture.Open(0, m_params.width, m_params.height)) {
        m_testPattern = m_capture.UsesTestPattern();
        SetButtons(true, true, false, false);
        m_capture.Close();
        ShowSourceMessage();
    } else {
        m_cameraMissing = true;
        m_area->SetText(NoDeviceText, QColor(255, 0, 0));
        SetButtons(false, false, false, false);
    }
    m_area->SetBitmap(219);
    m_area->Redraw(true);
}

CVideoPanel::~CVideoPanel() {
    *m_alive = false;
    m_capture.Close(); // joins the capture thread
}

void CVideoPanel::SetParameters(const PanelParameters& parameters) {
    m_params = parameters;
}

void CVideoPanel::UpdateStatusText() {
    m_dataRate = RecordingDataRate(m_params.width, m_params.height, m_params.channels, m_params.bitsPerSample,
                                   m_params.sampleRate);
    ShowStatus(m_params.timeLimit, m_params.timeLimit * m_dataRate);
}

void CVideoPanel::ShowStatus(double seconds, std::int64_t bytes) {
    if (const char* note = SoundNote(m_sound))
        m_status->SetText(QString::asprintf("%6.2f  %s", seconds, note));
    else
        m_status->SetText(QString::fromStdString(FormatStatusText(seconds, bytes)));
}

void CVideoPanel::UpdateSound(SoundState state, const std::string& error) {
    if (state == m_sound && error == m_soundError)
        return;
    m_sound = state;
    m_soundError = error;
    ShowSourceMessage();
    // The live picture covers the video area; otherwise the idle picture shows.
    m_area->Redraw(!m_recording && !m_previewing);
}

void CVideoPanel::ShowSourceMessage() {
    if (m_cameraMissing)
        return; // that message stays
    QString text;
    QColor colour = NoticeColour;
    if (m_sound == SoundState::Failed) {
        text = tr("No sound: %1").arg(QString::fromStdString(m_soundError));
        colour = QColor(255, 0, 0);
    } else if (m_sound == SoundState::TestTone) {
        text = m_testPattern ? tr("Test pattern and tone: no devices") : tr("Test tone: no microphone");
    } else if (m_testPattern) {
        text = tr("Test pattern: no camera");
    }
    m_area->SetText(text, colour);
}

void CVideoPanel::SetButtons(bool preview, bool record, bool stop, bool play) {
    m_preview->setEnabled(preview);
    m_record->setEnabled(record);
    m_stop->setEnabled(stop);
    m_play->setEnabled(play);
}

void CVideoPanel::NoDevice() {
    m_cameraMissing = true;
    m_record->setEnabled(false);
    m_area->SetText(NoDeviceText, QColor(255, 0, 0));
    m_area->Redraw(true);
}

QRect CVideoPanel::PreviewRectangle() const {
    return m_area->geometry().adjusted(5, 5, -5, -5);
}

bool CVideoPanel::OpenAndAttach() {
    if (!m_capture.Open(0, m_params.width, m_params.height)) {
        NoDevice();
        return false;
    }
    m_area->Redraw(false);
    QRect r = PreviewRectangle();
    std::weak_ptr<bool> alive = m_alive;
    QPointer<CFrameView> view = m_live;
    m_capture.AttachPreview(
        [alive, view](const VideoFrame& frame) {
            QImage image = FrameToImage(frame);
            QMetaObject::invokeMethod(
                view.data(),
                [alive, view, image] {
                    if (alive.lock() && view)
                        view->ShowFrame(image);
                },
                Qt::QueuedConnection);
        },
        r.x(), r.y(), r.width(), r.height(), 30);
    auto placed = m_capture.PreviewRect();
    m_live->setGeometry(placed.x, placed.y, placed.width, placed.height);
    m_live->show();
    m_live->raise();
    return true;
}

void CVideoPanel::OnPreview() {
    if (m_previewing)
        return;
    if (!OpenAndAttach())
        return;
    m_previewing = true;
    SetButtons(false, true, true, false);
}

void CVideoPanel::OnRecord() {
    m_tickCount = 0;
    m_tickLimit = m_params.timeLimit * 1000 / 250;
    if (m_recording)
        return;
    if (!m_previewing && !OpenAndAttach())
        return;
    m_complete = false;
    int fd = m_file.CreateForTake();
    if (!m_capture.StartRecording(fd, 4.0f, m_params.timeLimit, 100, true, m_params.sampleRate,
                                  m_params.channels, m_params.bitsPerSample)) {
        // Nothing records: say so, and leave nothing that could be sent.
        m_capture.Close();
        m_file.FinishTake(false);
        m_live->hide();
        m_previewing = false;
        m_status->SetText(tr("Recording failed"));
        m_area->Redraw(true);
        SetButtons(true, true, false, false);
        return;
    }
    m_timer.start();
    m_recording = true;
    m_hasMedia = true;
    m_previewing = false;
    UpdateSound(m_capture.SoundStatus(), m_capture.SoundError());
    ShowStatus(m_params.timeLimit, m_params.timeLimit * m_dataRate);
    SetButtons(false, false, true, false);
}

void CVideoPanel::OnTimer() {
    ++m_tickCount;
    if (m_recording)
        UpdateSound(m_capture.SoundStatus(), m_capture.SoundError());
    ShowStatus((m_tickLimit - m_tickCount) * 0.25,
               static_cast<std::int64_t>(m_tickCount * m_dataRate * 0.25));
    if (m_tickCount >= m_tickLimit)
        OnStop();
}

void CVideoPanel::OnStop() {
    if (m_recording) {
        // The take's length is what was recorded, set only here.
        m_recordedSeconds = m_tickCount / 4;
        m_capture.StopRecording();
        m_complete = m_file.FinishTake(m_capture.LastRecordingComplete());
        m_capture.Close();
        m_live->hide();
        m_timer.stop();
        m_recording = false;
        m_hasMedia = true;
        UpdateSound(m_capture.SoundStatus(), m_capture.SoundError()); // the last read may have failed
        m_area->Redraw(true);
        if (!m_complete)
            m_status->SetText(tr("Recording failed"));
    } else if (m_playing) {
        m_playbackTimer.stop();
        m_playback->hide();
        m_timer.stop();
        m_area->Redraw(true);
        m_playing = false;
        m_hasMedia = true;
    } else if (m_previewing) {
        m_capture.Close();
        m_live->hide();
        m_previewing = false;
    }
    SetButtons(true, true, false, true);
}

void CVideoPanel::OnPlay() {
    m_tickCount = 0;
    m_tickLimit = m_recordedSeconds * 1000 / 250;
    if (m_playing)
        return;
    m_area->Redraw(false);
    // The media window's place within the video area.
    QRect r = m_area->geometry();
    int left = r.x() - 3, top = r.y() - 3, w = r.width() - 10, h = r.height() - 10;
    if (w > m_params.width) {
        left += (w - m_params.width) / 2;
        w = m_params.width;
    }
    if (h > m_params.height) {
        top += (h - m_params.height) / 2;
        h = m_params.height;
    }
    m_playback->setGeometry(left, top, w, h);
    m_playbackFrame = 0;
    if (m_reader.Open(m_file.Path())) {
        m_playback->show();
        ShowPlaybackFrame();
        m_playbackTimer.start(static_cast<int>(m_reader.Format().microSecondsPerFrame / 1000));
    } else {
        m_playback->hide();
    }
    m_timer.start();
    m_playing = true;
    m_hasMedia = true;
    ShowStatus(m_recordedSeconds, static_cast<std::int64_t>(m_recordedSeconds * m_dataRate));
    SetButtons(false, false, true, false);
}

void CVideoPanel::ShowPlaybackFrame() {
    VideoFrame frame;
    frame.width = m_reader.Format().width;
    frame.height = m_reader.Format().height;
    if (m_playbackFrame < m_reader.FrameCount() && m_reader.ReadFrame(m_playbackFrame, frame.pixels)) {
        m_playback->ShowFrame(FrameToImage(frame));
        ++m_playbackFrame;
    } else {
        m_playbackTimer.stop(); // the end of the media: the last picture stays
    }
}

void CVideoPanel::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.drawPixmap(rect(), PanelPicture(211));
}
