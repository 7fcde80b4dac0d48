// Recordings on disk: the numbers of the status line, the AVI writer and
// reader, a real recording from the test pattern read by ffprobe, and the
// sound of a take from ALSA capture devices that give a known signal, fail
// or are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "../common/tempfolder.h"
#include "filesizelimit.h"
#include "soundfixture.h"
#include "video/avifile.h"
#include "video/framesource.h"
#include "video/recordingfile.h"
#include "video/soundsource.h"
#include "video/videocapture.h"
#include "video/videoparams.h"

namespace {

std::string Output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 512> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

int CreateFile(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// Bytes no device gives by chance: each follows from the one before.
std::string KnownSignal(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

struct Take {
    bool complete = false;
    SoundState sound = SoundState::TestTone;
    std::string soundError;
    AviFormat format;
    std::size_t frames = 0;
    std::string audio; // the AVI's audio stream as ffmpeg takes it out
};

// A take of `seconds` of the test pattern with sound from `device`.
Take Record(const std::string& device, const SoundFormat& sound, const std::filesystem::path& path,
            int seconds = 1) {
    SetCaptureSource(CaptureSource::Pattern);
    CVideoCapture::ForgetDriverList();
    SetSoundDevice(device);
    Take take;
    CVideoCapture capture;
    EXPECT_NE(capture.Open(0, 160, 120), 0);
    EXPECT_NE(capture.StartRecording(CreateFile(path), 4.0f, seconds, 100, true, sound.sampleRate,
                                     sound.channels, sound.bitsPerSample),
              0);
    EXPECT_TRUE(capture.WaitRecordingEnd(std::chrono::seconds(30))) << "the time limit ends the take";
    take.complete = capture.LastRecordingComplete();
    take.sound = capture.SoundStatus();
    take.soundError = capture.SoundError();
    capture.Close();
    CAviReader reader;
    EXPECT_TRUE(reader.Open(path.string()));
    take.format = reader.Format();
    take.frames = reader.FrameCount();
    take.audio = Output("ffmpeg -v error -i '" + path.string() + "' -map 0:a -c:a copy -f " +
                        (sound.bitsPerSample == 16 ? "s16le" : "u8") + " -");
    return take;
}

} // namespace

TEST(VideoParams, SoundMappingsAndLimits) {
    struct Case {
        int in, rate;
    } rates[] = {{0, 64000},   {5, 16000},     {7, 8000},   {44100, 44100},
                 {8000, 8000}, {12345, 22050}, {-1, 22050}, {8, 22050}};
    for (auto c : rates)
        EXPECT_EQ(MapSampleRate(c.in), c.rate) << c.in;
    struct Bits {
        std::int16_t in;
        int bits;
    } bits[] = {{1, 16}, {16, 16}, {0, 8}, {8, 8}, {24, 8}};
    for (auto b : bits)
        EXPECT_EQ(MapSampleBits(b.in), b.bits) << b.in;
    EXPECT_EQ(ReduceSoundChannel(3), 1);
    EXPECT_EQ(ReduceSoundChannel(2), 0);
    EXPECT_EQ(ReduceSoundChannel(-1), -1);
    EXPECT_EQ(ClampTimeLimit(10), 30);
    EXPECT_EQ(ClampTimeLimit(1000), 600);
    EXPECT_EQ(ClampTimeLimit(45), 45);
}

TEST(VideoParams, StatusTextOfTheDefaults) {
    // 320 x 240 at 4 frames of 3 bytes a pixel, mono 8-bit 22050 Hz.
    std::int64_t rate = RecordingDataRate(320, 240, 1, 8, 22050);
    EXPECT_EQ(rate, 320 * 240 * 12 + 22050);
    EXPECT_EQ(FormatStatusText(60, 60 * rate), " 60.00    54.0MB");
    EXPECT_EQ(FormatStatusText(59.75, static_cast<std::int64_t>(1 * rate * 0.25)), " 59.75  230KB");
    EXPECT_EQ(FormatStatusText(1, 1000), "  1.00  1000B");
    // The largest take does not wrap: 600 s of 640 x 480 stereo 16-bit 64 kHz.
    std::int64_t big = 600 * RecordingDataRate(640, 480, 2, 16, 64000);
    EXPECT_GT(big, std::int64_t(1) << 31);
    EXPECT_NE(FormatStatusText(600, big).find("MB"), std::string::npos);
}

TEST(AviFile, WrittenFramesAndSoundReadBack) {
    TempFolder folder;
    AviFormat format;
    format.width = 33; // rows padded to 4 bytes
    format.height = 7;
    format.channels = 2;
    format.bitsPerSample = 16;
    format.sampleRate = 8000;
    CAviWriter writer;
    ASSERT_TRUE(writer.Open(CreateFile(folder.Path() / "t.avi"), format));
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 5; ++i) {
        VideoFrame frame{format.width, format.height, {}};
        DrawTestPattern(frame, static_cast<std::uint64_t>(i));
        ASSERT_EQ(frame.pixels.size(), format.FrameBytes());
        ASSERT_TRUE(writer.WriteFrame(frame.pixels.data(), frame.pixels.size()));
        auto pcm = SynthesizeTone(8000, 2, 16, static_cast<std::uint64_t>(i) * 2000, 2000);
        ASSERT_TRUE(writer.WriteAudio(pcm.data(), pcm.size()));
        frames.push_back(frame.pixels);
    }
    EXPECT_FALSE(writer.WriteFrame(frames[0].data(), frames[0].size() - 1)) << "a short frame is refused";
    ASSERT_TRUE(writer.Close());

    CAviReader reader;
    ASSERT_TRUE(reader.Open((folder.Path() / "t.avi").string()));
    EXPECT_EQ(reader.Format().width, 33);
    EXPECT_EQ(reader.Format().height, 7);
    EXPECT_EQ(reader.Format().microSecondsPerFrame, 250000u);
    EXPECT_EQ(reader.Format().channels, 2);
    EXPECT_EQ(reader.Format().bitsPerSample, 16);
    EXPECT_EQ(reader.AudioBytes(), 5u * 2000 * 4);
    ASSERT_EQ(reader.FrameCount(), 5u);
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(reader.ReadFrame(i, back));
        EXPECT_EQ(back, frames[i]) << "frame " << i;
    }
    EXPECT_NE(frames[0], frames[1]) << "the pattern moves";
}

TEST(AviFile, ReaderRefusesDamagedFiles) {
    TempFolder folder;
    folder.Write("empty.avi", "");
    folder.Write("text.avi", std::string("RIFF\x10\0\0\0AVI LIST\xff\xff\xff\x7f"
                                         "hdrl",
                                         24));
    CAviReader reader;
    EXPECT_FALSE(reader.Open((folder.Path() / "empty.avi").string()));
    EXPECT_FALSE(reader.Open((folder.Path() / "text.avi").string()));
    EXPECT_FALSE(reader.Open((folder.Path() / "missing.avi").string()));
}

TEST(RecordingFile, PrivateFolderUniqueFilesRemovedWithTheirOwner) {
    std::string firstPath;
    {
        CRecordingFile first;
        CRecordingFile second;
        ASSERT_FALSE(first.Path().empty());
        EXPECT_NE(first.Path(), second.Path()) << "two controls never share a file";
        struct stat st {};
        ASSERT_EQ(::stat(std::filesystem::path(first.Path()).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        int fd = first.CreateForTake();
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_FALSE(std::filesystem::exists(first.Path())) << "a take in progress does not look finished";
        ASSERT_TRUE(first.FinishTake(true));
        ASSERT_EQ(::stat(first.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        int again = second.CreateForTake();
        ASSERT_GE(again, 0);
        ::close(again);
        ASSERT_TRUE(second.FinishTake(true));
        // A new take removes the last one; a failed one leaves nothing.
        ::close(second.CreateForTake());
        EXPECT_FALSE(std::filesystem::exists(second.Path()));
        EXPECT_FALSE(second.FinishTake(false));
        EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(second.Path()).parent_path()));
        ::close(second.CreateForTake());
        ASSERT_TRUE(second.FinishTake(true));
        firstPath = first.Path();
        { CRecordingFile third; }
        EXPECT_TRUE(std::filesystem::exists(first.Path()));
        EXPECT_TRUE(std::filesystem::exists(second.Path())) << "one control never deletes another's file";
    }
    EXPECT_FALSE(std::filesystem::exists(firstPath));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(firstPath).parent_path()));
}

TEST(VideoCapture, NoDeviceLeavesNothingOpen) {
    SetCaptureSource(CaptureSource::None);
    CVideoCapture::ForgetDriverList();
    CVideoCapture capture;
    EXPECT_EQ(capture.Open(0, 320, 240), 0);
    EXPECT_FALSE(capture.IsOpen());
    SetCaptureSource(CaptureSource::Pattern);
    CVideoCapture::ForgetDriverList();
    EXPECT_EQ(capture.Open(3, 320, 240), 0) << "a position past the list";
    EXPECT_NE(capture.Open(0, 320, 240), 0);
    EXPECT_NE(capture.SelectDriver(0), 0) << "the current driver again changes nothing";
    capture.Close();
    EXPECT_FALSE(capture.IsOpen());
}

TEST(VideoCapture, PreviewAreaCentresTheSmallerPicture) {
    SetCaptureSource(CaptureSource::Pattern);
    CVideoCapture::ForgetDriverList();
    CVideoCapture capture;
    ASSERT_NE(capture.Open(0, 320, 240), 0);
    ASSERT_NE(capture.AttachPreview([](const VideoFrame&) {}, 10, 20, 400, 300, 30), 0);
    auto r = capture.PreviewRect();
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    ASSERT_NE(capture.AttachPreview([](const VideoFrame&) {}, 0, 0, 100, 80, 30), 0);
    EXPECT_EQ(capture.PreviewRect().width, 100) << "a smaller area shows the top-left part";
}

TEST(VideoCapture, ThreeSecondsOfThePatternAsFfprobeReadsThem) {
    SetCaptureSource(CaptureSource::Pattern);
    CVideoCapture::ForgetDriverList();
    SetSoundDevice("none");
    TempFolder folder;
    auto path = folder.Path() / "take.avi";
    CVideoCapture capture;
    ASSERT_NE(capture.Open(0, 320, 240), 0);
    ASSERT_NE(capture.StartRecording(CreateFile(path), 4.0f, 3, 100, true, 22050, 2, 16), 0);
    ASSERT_TRUE(capture.WaitRecordingEnd(std::chrono::seconds(30))) << "the time limit ends the take";
    EXPECT_TRUE(capture.LastRecordingComplete());
    capture.Close();

    CAviReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    EXPECT_EQ(reader.FrameCount(), 12u);
    EXPECT_EQ(reader.AudioBytes(), 3u * 22050 * 4);

    ASSERT_EQ(std::system("command -v ffprobe >/dev/null"), 0) << "ffprobe (Debian's ffmpeg) is needed";
    std::string streams =
        Output("ffprobe -v error -show_entries "
               "stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,"
               "bits_per_sample -of default=noprint_wrappers=1 '" +
               path.string() + "'");
    for (const char* want :
         {"codec_type=video", "codec_name=rawvideo", "width=320", "height=240", "r_frame_rate=4/1",
          "codec_type=audio", "codec_name=pcm_s16le", "sample_rate=22050", "channels=2"})
        EXPECT_NE(streams.find(want), std::string::npos) << want << " in\n" << streams;
    std::string count = Output("ffprobe -v error -count_frames -select_streams v -show_entries "
                               "stream=nb_read_frames -of csv=p=0 '" +
                               path.string() + "'");
    EXPECT_EQ(count, "12\n");
}

TEST(SoundCapture, KnownSignalFromTheDeviceAtTheRequestedFormat) {
    struct Case {
        SoundFormat format;
        const char* codec;
    } cases[] = {{{22050, 1, 8}, "pcm_u8"},
                 {{44100, 2, 16}, "pcm_s16le"},
                 {{8000, 2, 8}, "pcm_u8"},
                 {{16000, 1, 16}, "pcm_s16le"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.sampleRate) + " Hz, " + std::to_string(c.format.channels) +
                     " channels, " + std::to_string(c.format.bitsPerSample) + " bits");
        std::size_t second = static_cast<std::size_t>(c.format.sampleRate) * c.format.BlockAlign();
        std::string signal = KnownSignal(2 * second);
        SoundDevices::Get().WriteSignal(signal);
        TempFolder folder;
        auto path = folder.Path() / "take.avi";
        Take take = Record("zqsignal", c.format, path);
        EXPECT_TRUE(take.complete);
        EXPECT_EQ(take.sound, SoundState::Device) << take.soundError;
        EXPECT_EQ(take.format.sampleRate, c.format.sampleRate);
        EXPECT_EQ(take.format.channels, c.format.channels);
        EXPECT_EQ(take.format.bitsPerSample, c.format.bitsPerSample);
        EXPECT_EQ(take.frames, 4u);
        // One second of sound for one second of pictures: the device's
        // samples, in order, from the first on.
        ASSERT_EQ(take.audio.size(), second);
        EXPECT_TRUE(take.audio == signal.substr(0, second)) << "the device's samples are in the file";
        std::string streams =
            Output("ffprobe -v error -select_streams a -show_entries "
                   "stream=codec_name,sample_rate,channels -of default=noprint_wrappers=1 '" +
                   path.string() + "'");
        for (std::string want :
             {std::string("codec_name=") + c.codec, "sample_rate=" + std::to_string(c.format.sampleRate),
              "channels=" + std::to_string(c.format.channels)})
            EXPECT_NE(streams.find(want), std::string::npos) << want << " in\n" << streams;
    }
    // A channel count no page offers (stored values skip the setters) records stereo.
    TempFolder folder;
    SoundDevices::Get().WriteSignal(KnownSignal(2 * 8000 * 4));
    Take wild = Record("zqsignal", {8000, 32767, 16}, folder.Path() / "wild.avi");
    EXPECT_EQ(wild.format.channels, 2);
    EXPECT_EQ(wild.audio.size(), 8000u * 4);
}

TEST(SoundCapture, MissingOrFailingDevicesLeaveTheTakeWholeAndInStep) {
    // 16-bit mono at 22050 Hz: the failing device gives 12000 samples, half
    // a second, then fails while the take goes on.
    const SoundFormat format{22050, 1, 16};
    const std::size_t second = 22050 * 2;
    const std::string signal = KnownSignal(2 * second);
    const std::string silence(second, '\0');
    const std::string tone = [&] {
        auto pcm = SynthesizeTone(22050, 1, 16, 0, 22050);
        return std::string(pcm.begin(), pcm.end());
    }();
    struct Case {
        const char* device;
        SoundState state;
        std::size_t deviceBytes; // the device's own samples before silence
        const std::string* expected;
    } cases[] = {
        {"none", SoundState::TestTone, 0, &tone},
        {"zqabsent", SoundState::TestTone, 0, &tone},
        {"zqplayonly", SoundState::Failed, 0, &silence},
        {"zqfailing", SoundState::Failed, SoundDevices::FailingFrames * 2, &silence},
    };
    static_assert(SoundDevices::FailingFrames > 22050 / 4, "fails after the first frame, while recording");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        SoundDevices::Get().WriteSignal(signal);
        TempFolder folder;
        Take take = Record(c.device, format, folder.Path() / "take.avi");
        EXPECT_TRUE(take.complete) << "the pictures go on";
        EXPECT_EQ(take.frames, 4u);
        EXPECT_EQ(take.sound, c.state);
        EXPECT_EQ(take.soundError.empty(), c.state != SoundState::Failed) << take.soundError;
        ASSERT_EQ(take.audio.size(), second) << "the sound lasts as long as the pictures";
        if (c.deviceBytes)
            EXPECT_NE(take.audio.substr(0, c.deviceBytes), silence.substr(0, c.deviceBytes))
                << "the device's sound before it failed";
        EXPECT_TRUE(take.audio.substr(c.deviceBytes) == c.expected->substr(c.deviceBytes))
            << "then the stand-in to the end";
    }
}

TEST(VideoCapture, TakeThatCannotBeWrittenIsNotComplete) {
    SetCaptureSource(CaptureSource::Pattern);
    CVideoCapture::ForgetDriverList();
    SetSoundDevice("none");
    TempFolder folder;
    CVideoCapture capture;
    ASSERT_NE(capture.Open(0, 320, 240), 0);
    int started = 0;
    bool ended = false;
    {
        FileSizeLimit small(300000); // room for the first frame only: the second fails in the background
        ASSERT_TRUE(small.IsSet());
        started =
            capture.StartRecording(CreateFile(folder.Path() / "take.avi"), 4.0f, 5, 100, true, 22050, 1, 8);
        ended = capture.WaitRecordingEnd(std::chrono::seconds(30));
    }
    EXPECT_NE(started, 0);
    EXPECT_TRUE(ended) << "a write that fails ends the take";
    EXPECT_FALSE(capture.LastRecordingComplete());
}
