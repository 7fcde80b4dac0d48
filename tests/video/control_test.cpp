// The control and its panel under an offscreen display: the panel's states
// and buttons, the properties and methods by name (also through the module's
// C entry points), and a screenshot of the recorder's window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>

#include "../common/tempfolder.h"
#include "filesizelimit.h"
#include "httpsink.h"
#include "soundfixture.h"
#include "common/dispatch/capi.h"
#include "common/charconv.h"
#include "video/framesource.h"
#include "video/proppage.h"
#include "video/recorderwindow.h"
#include "video/soundsource.h"
#include "video/videoctrl.h"
#include "video/videocapture.h"

namespace {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

  private:
    int m_argc = 1;
    char m_name[6] = "video";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};
const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Buttons {
    bool preview, record, stop, play;
    bool operator==(const Buttons&) const = default;
};
Buttons StateOf(const CVideoPanel& p) {
    return {p.PreviewButton()->isEnabled(), p.RecordButton()->isEnabled(), p.StopButton()->isEnabled(),
            p.PlayButton()->isEnabled()};
}
std::ostream& operator<<(std::ostream& out, const Buttons& b) {
    return out << b.preview << b.record << b.stop << b.play;
}

// The test pattern for pictures; sound from `device` (a signal by default).
void UsePattern(const std::string& device = "zqsignal") {
    SetCaptureSource(CaptureSource::Pattern);
    CVideoCapture::ForgetDriverList();
    SoundDevices::Get();
    SetSoundDevice(device);
}

CVariant Get(CVideoCtrl& c, const char* name) {
    CVariant out;
    EXPECT_EQ(c.InvokeByName(name, {}, out), DispOk) << name;
    return out;
}
void Put(CVideoCtrl& c, const char* name, CVariant value) {
    CVariant out;
    EXPECT_EQ(c.InvokeByName(name, {value}, out), DispOk) << name;
}

} // namespace

TEST(VideoPanel, ButtonsAndStatesThroughATake) {
    UsePattern();
    QWidget host;
    CVideoCtrl control;
    CVideoPanel* panel = control.CreatePanel(&host);
    EXPECT_EQ(StateOf(*panel), (Buttons{true, true, false, false}));
    EXPECT_EQ(panel->StatusLine()->Text(), " 60.00    54.0MB");
    EXPECT_EQ(control.CaptureStatus(), 0);

    panel->OnPreview();
    EXPECT_EQ(StateOf(*panel), (Buttons{false, true, true, false}));
    EXPECT_EQ(control.CaptureStatus(), 0) << "a preview alone is no media";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->LiveView()->Frame().isNull(); }, 10000))
        << "the live picture arrives";

    panel->OnRecord();
    EXPECT_EQ(StateOf(*panel), (Buttons{false, false, true, false}));
    EXPECT_EQ(control.CaptureStatus(), 1);
    EXPECT_EQ(panel->TickLimit(), 240);
    panel->OnTimer();
    EXPECT_EQ(panel->StatusLine()->Text(), " 59.75  230KB");
    for (int i = 0; i < 42; ++i)
        panel->OnTimer();
    panel->OnStop();
    EXPECT_EQ(StateOf(*panel), (Buttons{true, true, false, true}));
    EXPECT_EQ(control.CaptureStatus(), 4);
    EXPECT_EQ(panel->RecordedSeconds(), 10) << "43 ticks are 10 whole seconds";
    EXPECT_TRUE(panel->HasCompleteRecording());

    panel->OnPlay();
    EXPECT_EQ(control.CaptureStatus(), 3);
    EXPECT_EQ(panel->TickLimit(), 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->PlaybackView()->Frame().isNull(); }, 5000));
    for (int i = 0; i < 8; ++i)
        panel->OnTimer();
    panel->OnStop(); // a playback stopped early ...
    EXPECT_EQ(panel->RecordedSeconds(), 10) << "... does not shorten the take";
    control.Stop(); // the script's Stop in the idle state
    EXPECT_EQ(StateOf(*panel), (Buttons{true, true, false, true}));
}

TEST(VideoPanel, TimerEndsTheTakeAtItsLimit) {
    UsePattern();
    QWidget host;
    CVideoCtrl control;
    Put(control, "TimeLimit", CVariant::I4(30));
    CVideoPanel* panel = control.CreatePanel(&host);
    panel->OnRecord();
    EXPECT_EQ(panel->TickLimit(), 120);
    for (int i = 0; i < 120; ++i)
        panel->OnTimer();
    EXPECT_FALSE(panel->Recording());
    EXPECT_EQ(panel->RecordedSeconds(), 30);
    EXPECT_EQ(StateOf(*panel), (Buttons{true, true, false, true}));
}

TEST(VideoPanel, WithoutADeviceEverythingIsOffUntilStop) {
    UsePattern();
    SetCaptureSource(CaptureSource::None);
    QWidget host;
    CVideoCtrl control;
    CVideoPanel* panel = control.CreatePanel(&host);
    EXPECT_EQ(StateOf(*panel), (Buttons{false, false, false, false}));
    EXPECT_EQ(panel->VideoArea()->Text(), "Not Found Capture Device!");
    control.Stop();
    EXPECT_EQ(StateOf(*panel), (Buttons{true, true, false, true}));
    panel->OnRecord();
    EXPECT_FALSE(panel->RecordButton()->isEnabled());
    EXPECT_FALSE(panel->HasMedia());
    panel->OnPlay(); // nothing recorded: the timer stops it at the first tick
    panel->OnTimer();
    EXPECT_FALSE(panel->Playing());
    EXPECT_EQ(control.Post(), -1) << "nothing recorded, nothing sent";
}

TEST(VideoPanel, SaysWhatStandsInForAMissingOrFailingSoundDevice) {
    struct Case {
        const char* device;
        const char* setUpStatus;
        const char* setUpMessage; // the video area's one line
        SoundState during;        // once the take runs
        const char* tickEnd;      // after the time left
        const char* messageStart;
    } cases[] = {
        {"zqsignal", " 60.00    54.0MB", "Test pattern: no camera", SoundState::Device, "KB",
         "Test pattern: no camera"},
        {"zqabsent", " 60.00  tone", "Test pattern and tone: no devices", SoundState::TestTone, "  tone",
         "Test pattern and tone"},
        {"zqplayonly", " 60.00  silent", "No sound: Invalid argument", SoundState::Failed, "  silent",
         "No sound: "},
        // Opens at set-up, fails half a second into the take.
        {"zqfailing", " 60.00    54.0MB", "Test pattern: no camera", SoundState::Failed, "  silent",
         "No sound: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        UsePattern(c.device);
        QWidget host;
        CVideoCtrl control;
        CVideoPanel* panel = control.CreatePanel(&host);
        EXPECT_EQ(panel->StatusLine()->Text().toStdString(), c.setUpStatus);
        EXPECT_EQ(panel->VideoArea()->Text().toStdString(), c.setUpMessage);
        EXPECT_EQ(StateOf(*panel), (Buttons{true, true, false, false})) << "the pictures can be recorded";

        panel->OnRecord();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->Sound() == c.during; }, 10000));
        EXPECT_TRUE(panel->Recording()) << "the pictures go on";
        panel->OnTimer(); // the panel's own timer may have ticked too
        QString left = QString::asprintf("%6.2f", (panel->TickLimit() - panel->TickCount()) * 0.25);
        EXPECT_TRUE(panel->StatusLine()->Text().startsWith(left) &&
                    panel->StatusLine()->Text().endsWith(c.tickEnd))
            << panel->StatusLine()->Text().toStdString();
        EXPECT_TRUE(panel->VideoArea()->Text().startsWith(c.messageStart))
            << panel->VideoArea()->Text().toStdString();
        auto screens = std::filesystem::path(DORVEX_BIN_DIR).parent_path() / "screens";
        std::filesystem::create_directories(screens);
        panel->OnStop();
        EXPECT_TRUE(panel->grab().save(
            QString::fromStdString((screens / ("video-sound-" + std::string(c.device) + ".png")).string())));
        EXPECT_TRUE(panel->HasCompleteRecording());
        CAviReader reader;
        ASSERT_TRUE(reader.Open(control.FilePath()));
        EXPECT_GE(reader.FrameCount(), 1u);
        EXPECT_EQ(reader.AudioBytes(), reader.FrameCount() * 22050 / 4) << "sound as long as the pictures";
    }
}

TEST(VideoPanel, TakeThatFailsLeavesNoFile) {
    UsePattern();
    QWidget host;
    CVideoCtrl control;
    CVideoPanel* panel = control.CreatePanel(&host);
    panel->OnRecord();
    panel->OnTimer();
    panel->OnStop();
    ASSERT_TRUE(std::filesystem::exists(control.FilePath()));
    auto folder = std::filesystem::path(control.FilePath()).parent_path();

    {
        FileSizeLimit small(100000); // less than a frame: the first one fails
        ASSERT_TRUE(small.IsSet());
        panel->OnRecord();
    }
    EXPECT_EQ(panel->StatusLine()->Text(), "Recording failed");
    EXPECT_FALSE(panel->HasCompleteRecording());
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "neither the last take nor a half-written one";
    EXPECT_EQ(control.Post(), -1);
}

TEST(VideoControl, PropertiesByName) {
    CVideoCtrl c;
    struct Case {
        const char* name;
        CVariant set;
        std::int64_t read;
    } cases[] = {{"TimeLimit", CVariant::I4(10), 30},
                 {"TimeLimit", CVariant::I4(1000), 600},
                 {"SoundChannel", CVariant::I2(3), 1},
                 {"SoundChannel", CVariant::I2(2), 0},
                 {"SoundFrequency", CVariant::I4(12345), 12345},
                 {"SoundSampleBit", CVariant::I2(24), 24},
                 {"Width", CVariant::I4(640), 640},
                 {"SSL", CVariant::Text(u"true"), -1}};
    for (const auto& k : cases) {
        Put(c, k.name, k.set);
        EXPECT_EQ(Get(c, k.name).number, k.read) << k.name;
    }
    EXPECT_EQ(Get(c, "Height").number, 240) << "Width alone changes";
    Put(c, "acceptor", CVariant::Text(u"/upload.php"));
    EXPECT_EQ(Get(c, "Acceptor").text, u"/upload.php");
    CVariant none;
    EXPECT_EQ(c.InvokeByName("Record", {}, none), DispUnknownName) << "no script method records";
    // A page's stored values bypass the setters.
    c.LoadParameters({{"TimeLimit", "10"}, {"SoundChannel", "3"}});
    EXPECT_EQ(c.TimeLimit(), 10);
    EXPECT_EQ(c.SoundChannel(), 3);
}

TEST(VideoControl, UpdateParaAndThePropertyPageFeedThePanel) {
    UsePattern();
    QWidget host;
    CVideoCtrl c;
    CVideoPanel* panel = c.CreatePanel(&host);
    c.SetWidth(640);
    EXPECT_EQ(panel->Parameters().width, 320) << "Width needs UpdatePara";
    Put(c, "SoundFrequency", CVariant::I4(5));
    EXPECT_EQ(panel->Parameters().sampleRate, 16000) << "sound setters act at once";
    CVariant none;
    ASSERT_EQ(c.InvokeByName("UpdatePara", {}, none), DispOk);
    EXPECT_EQ(panel->Parameters().width, 640);
    EXPECT_EQ(panel->Parameters().height, 240);

    CVideoPropPage page(c);
    EXPECT_EQ(page.FrequencyList()->currentIndex(), 5);
    page.TimeLimitEdit()->setText("12");
    page.SampleBitList()->setCurrentIndex(1);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(c.TimeLimit(), 30) << "the page goes through the setters";
    EXPECT_EQ(panel->Parameters().bitsPerSample, 16);
}

TEST(VideoControl, ModuleEntryPointsCallByName) {
    TempFolder etc;
    ::setenv("ZQ_ETC", etc.Path().c_str(), 1);
    std::string path = std::string(DORVEX_BIN_DIR) + "/Video.so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto create = reinterpret_cast<DllGetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
    auto invoke = reinterpret_cast<DispInvokeByNameFn>(::dlsym(module, "DispInvokeByName"));
    auto release = reinterpret_cast<DispReleaseFn>(::dlsym(module, "DispRelease"));
    auto reg = reinterpret_cast<DllRegisterServerFn>(::dlsym(module, "DllRegisterServer"));
    auto unreg = reinterpret_cast<DllUnregisterServerFn>(::dlsym(module, "DllUnregisterServer"));
    ASSERT_TRUE(create && invoke && release && reg && unreg);
    void* object = nullptr;
    ASSERT_EQ(create("ZanthVideo.VideoCtrl.2", &object), 0);
    DispValue limit{3, 1000, nullptr};
    DispValue result{};
    ASSERT_EQ(invoke(object, "TimeLimit", &limit, 1, &result), 0);
    ASSERT_EQ(invoke(object, "TimeLimit", nullptr, 0, &result), 0);
    EXPECT_EQ(result.number, 600);
    ASSERT_EQ(invoke(object, "CaptureStatus", nullptr, 0, &result), 0);
    EXPECT_EQ(result.number, 0);
    release(object);

    ASSERT_EQ(reg(), 0);
    auto classes = etc.Path();
    bool found = false;
    for (auto& entry : std::filesystem::recursive_directory_iterator(etc.Path()))
        found = found ||
                entry.path().string().find("{7DD95801-9882-11CF-9FA9-00AA006C42C4}") != std::string::npos;
    EXPECT_TRUE(found) << "the control is marked safe for scripting";
    ASSERT_EQ(unreg(), 0);
    ::dlclose(module);
}

TEST(VideoControl, PostSendsTheTakeAndKeepsItsPort) {
    UsePattern();
    CHttpSink sink({200});
    QWidget host;
    CVideoCtrl c;
    c.SetAllowedHosts({"127.0.0.1"});
    CVideoPanel* panel = c.CreatePanel(&host);
    Put(c, "Host", CVariant::Text(Utf8ToWide("127.0.0.1:" + std::to_string(sink.Port()))));
    Put(c, "Acceptor", CVariant::Text(u"/up.php"));
    EXPECT_EQ(c.Post(), -1) << "nothing recorded yet";
    EXPECT_TRUE(sink.Requests().empty());
    panel->OnRecord();
    panel->OnTimer();
    panel->OnStop();
    ASSERT_EQ(c.Post(), 0) << c.lastError;
    EXPECT_EQ(Get(c, "ServerResponse").text, u"stored as 42");
    EXPECT_EQ(Get(c, "Host").text, u"127.0.0.1");
    ASSERT_EQ(c.Post(), 0) << "the second upload goes to the first one's port: " << c.lastError;
    EXPECT_EQ(sink.Requests().size(), 4u);
}

TEST(VideoRecorder, WindowShowsTheTargetAndPostsOnlyWhereAllowed) {
    UsePattern();
    RecorderOptions options;
    std::string error;
    ASSERT_TRUE(
        ParseRecorderArguments({"--allow", "mail.example.org",
                                "zanthvideo:?Host=evil.example.net%3A8080&Acceptor=%2Fup.php&TimeLimit=45"},
                               options, error))
        << error;
    CRecorderWindow window(options);
    window.show();
    EXPECT_EQ(window.TargetLabel()->text().toStdString(), "Upload to: http://evil.example.net:8080");
    EXPECT_EQ(window.Control().TimeLimit(), 45);
    CVideoPanel* panel = window.Control().Panel();
    panel->OnRecord();
    panel->OnTimer();
    panel->OnStop();
    window.OnPost();
    EXPECT_TRUE(window.ResultLabel()->text().startsWith("Not sent: uploads go only to mail.example.org"))
        << window.ResultLabel()->text().toStdString();
    EXPECT_EQ(window.TargetLabel()->text().toStdString(), "Upload to: http://evil.example.net:8080")
        << "the port of the first upload stays";
    QApplication::processEvents();
    auto shot = std::filesystem::path(DORVEX_BIN_DIR).parent_path() / "video-recorder.png";
    EXPECT_TRUE(window.grab().save(QString::fromStdString(shot.string())));
    std::string bad;
    RecorderOptions rejected;
    EXPECT_FALSE(ParseRecorderArguments({"--bogus"}, rejected, bad));
}
