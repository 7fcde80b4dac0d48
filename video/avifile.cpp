#include "video/avifile.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace {

// Offsets into the header block that are known only when the file is closed.
constexpr std::uint64_t RiffSizeAt = 4;
constexpr std::uint64_t TotalFramesAt = 48;  // avih dwTotalFrames
constexpr std::uint64_t VideoLengthAt = 140; // video strh dwLength
constexpr std::uint64_t AudioLengthAt = 264; // audio strh dwLength (with sound)

constexpr std::uint32_t AvifHasIndex = 0x10;
constexpr std::uint32_t AvifIsInterleaved = 0x100;
constexpr std::uint32_t AviifKeyframe = 0x10;
// An AVI 1.0 file counts in 32 bits; stop well before that.
constexpr std::uint64_t MaxFileBytes = 0xF0000000u;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xFF);
}
void PutId(std::vector<std::uint8_t>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}
std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The header lists up to the "movi" fourcc; the sizes that grow are zero.
std::vector<std::uint8_t> Headers(const AviFormat& f) {
    std::vector<std::uint8_t> strlVideo, strlAudio, hdrl, out;
    std::uint32_t fps = f.microSecondsPerFrame ? 1000000u / f.microSecondsPerFrame : 0;
    std::uint32_t maxBytes = f.FrameBytes() * (fps ? fps : 1) + f.sampleRate * f.BlockAlign();

    // Video stream: strh then a BITMAPINFOHEADER.
    PutId(strlVideo, "strl");
    PutId(strlVideo, "strh");
    Put32(strlVideo, 56);
    PutId(strlVideo, "vids");
    PutId(strlVideo, "DIB ");
    Put32(strlVideo, 0);                      // flags
    Put16(strlVideo, 0);                      // priority
    Put16(strlVideo, 0);                      // language
    Put32(strlVideo, 0);                      // initial frames
    Put32(strlVideo, f.microSecondsPerFrame); // scale
    Put32(strlVideo, 1000000);                // rate: rate / scale = frames a second
    Put32(strlVideo, 0);                      // start
    Put32(strlVideo, 0);                      // length, set at close
    Put32(strlVideo, f.FrameBytes());         // suggested buffer size
    Put32(strlVideo, 0xFFFFFFFF);             // quality
    Put32(strlVideo, 0);                      // sample size
    Put16(strlVideo, 0);
    Put16(strlVideo, 0);
    Put16(strlVideo, static_cast<std::uint16_t>(f.width));
    Put16(strlVideo, static_cast<std::uint16_t>(f.height));
    PutId(strlVideo, "strf");
    Put32(strlVideo, 40);
    Put32(strlVideo, 40);
    Put32(strlVideo, static_cast<std::uint32_t>(f.width));
    Put32(strlVideo, static_cast<std::uint32_t>(f.height)); // positive: bottom-up rows
    Put16(strlVideo, 1);
    Put16(strlVideo, 24);
    Put32(strlVideo, 0); // BI_RGB
    Put32(strlVideo, f.FrameBytes());
    for (int i = 0; i < 4; ++i)
        Put32(strlVideo, 0);

    if (f.audio) {
        PutId(strlAudio, "strl");
        PutId(strlAudio, "strh");
        Put32(strlAudio, 56);
        PutId(strlAudio, "auds");
        Put32(strlAudio, 0);
        Put32(strlAudio, 0);
        Put16(strlAudio, 0);
        Put16(strlAudio, 0);
        Put32(strlAudio, 0);
        Put32(strlAudio, static_cast<std::uint32_t>(f.BlockAlign()));                // scale
        Put32(strlAudio, static_cast<std::uint32_t>(f.sampleRate * f.BlockAlign())); // rate
        Put32(strlAudio, 0);
        Put32(strlAudio, 0); // length in blocks, set at close
        Put32(strlAudio, static_cast<std::uint32_t>(f.sampleRate * f.BlockAlign()));
        Put32(strlAudio, 0xFFFFFFFF);
        Put32(strlAudio, static_cast<std::uint32_t>(f.BlockAlign())); // sample size
        for (int i = 0; i < 4; ++i)
            Put16(strlAudio, 0);
        PutId(strlAudio, "strf");
        Put32(strlAudio, 18);
        Put16(strlAudio, 1); // PCM
        Put16(strlAudio, static_cast<std::uint16_t>(f.channels));
        Put32(strlAudio, static_cast<std::uint32_t>(f.sampleRate));
        Put32(strlAudio, static_cast<std::uint32_t>(f.sampleRate * f.BlockAlign()));
        Put16(strlAudio, static_cast<std::uint16_t>(f.BlockAlign()));
        Put16(strlAudio, static_cast<std::uint16_t>(f.bitsPerSample));
        Put16(strlAudio, 0);
    }

    PutId(hdrl, "hdrl");
    PutId(hdrl, "avih");
    Put32(hdrl, 56);
    Put32(hdrl, f.microSecondsPerFrame);
    Put32(hdrl, maxBytes);
    Put32(hdrl, 0);
    Put32(hdrl, AvifHasIndex | AvifIsInterleaved);
    Put32(hdrl, 0); // total frames, set at close
    Put32(hdrl, 0);
    Put32(hdrl, f.audio ? 2 : 1);
    Put32(hdrl, f.FrameBytes());
    Put32(hdrl, static_cast<std::uint32_t>(f.width));
    Put32(hdrl, static_cast<std::uint32_t>(f.height));
    for (int i = 0; i < 4; ++i)
        Put32(hdrl, 0);
    PutId(hdrl, "LIST");
    Put32(hdrl, static_cast<std::uint32_t>(strlVideo.size()));
    hdrl.insert(hdrl.end(), strlVideo.begin(), strlVideo.end());
    if (f.audio) {
        PutId(hdrl, "LIST");
        Put32(hdrl, static_cast<std::uint32_t>(strlAudio.size()));
        hdrl.insert(hdrl.end(), strlAudio.begin(), strlAudio.end());
    }

    PutId(out, "RIFF");
    Put32(out, 0);
    PutId(out, "AVI ");
    PutId(out, "LIST");
    Put32(out, static_cast<std::uint32_t>(hdrl.size()));
    out.insert(out.end(), hdrl.begin(), hdrl.end());
    PutId(out, "LIST");
    Put32(out, 0); // movi size, set at close
    PutId(out, "movi");
    return out;
}

} // namespace

std::uint32_t AviFormat::FrameBytes() const {
    std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    return row * static_cast<std::uint32_t>(height);
}

CAviWriter::~CAviWriter() {
    if (m_file)
        Close();
}

bool CAviWriter::Open(int fd, const AviFormat& format) {
    if (m_file || fd < 0 || format.width <= 0 || format.height <= 0)
        return false;
    m_file = ::fdopen(fd, "wb");
    if (!m_file)
        return false;
    m_format = format;
    m_index.clear();
    m_frames = 0;
    m_audioBytes = 0;
    m_failed = false;
    auto headers = Headers(format);
    m_failed = std::fwrite(headers.data(), 1, headers.size(), m_file) != headers.size();
    m_written = headers.size();
    m_moviStart = m_written - 4;
    return !m_failed;
}

bool CAviWriter::WriteChunk(const char id[4], const std::uint8_t* data, std::size_t size) {
    if (!m_file || m_failed)
        return false;
    std::uint64_t padded = size + (size & 1);
    if (m_written + 8 + padded + 16 * (m_index.size() + 1) + 8 > MaxFileBytes)
        return false;
    std::vector<std::uint8_t> head;
    PutId(head, id);
    Put32(head, static_cast<std::uint32_t>(size));
    static const std::uint8_t zero = 0;
    if (std::fwrite(head.data(), 1, 8, m_file) != 8 || std::fwrite(data, 1, size, m_file) != size ||
        ((size & 1) && std::fwrite(&zero, 1, 1, m_file) != 1)) {
        m_failed = true;
        return false;
    }
    IndexEntry entry{};
    std::memcpy(entry.id, id, 4);
    entry.offset = static_cast<std::uint32_t>(m_written - m_moviStart);
    entry.size = static_cast<std::uint32_t>(size);
    m_index.push_back(entry);
    m_written += 8 + padded;
    return true;
}

bool CAviWriter::WriteFrame(const std::uint8_t* pixels, std::size_t size) {
    if (size != m_format.FrameBytes() || !WriteChunk("00db", pixels, size))
        return false;
    ++m_frames;
    return true;
}

bool CAviWriter::WriteAudio(const std::uint8_t* samples, std::size_t size) {
    if (!m_format.audio || size == 0 || size % m_format.BlockAlign() != 0 ||
        !WriteChunk("01wb", samples, size))
        return false;
    m_audioBytes += size;
    return true;
}

bool CAviWriter::Close() {
    if (!m_file)
        return false;
    bool ok = !m_failed;
    std::vector<std::uint8_t> idx;
    PutId(idx, "idx1");
    Put32(idx, static_cast<std::uint32_t>(m_index.size() * 16));
    for (const auto& e : m_index) {
        PutId(idx, e.id);
        Put32(idx, AviifKeyframe);
        Put32(idx, e.offset);
        Put32(idx, e.size);
    }
    ok = ok && std::fwrite(idx.data(), 1, idx.size(), m_file) == idx.size();
    std::uint64_t total = m_written + idx.size();
    auto patch = [&](std::uint64_t at, std::uint32_t value) {
        std::vector<std::uint8_t> v;
        Put32(v, value);
        return std::fseek(m_file, static_cast<long>(at), SEEK_SET) == 0 &&
               std::fwrite(v.data(), 1, 4, m_file) == 4;
    };
    ok = ok && patch(RiffSizeAt, static_cast<std::uint32_t>(total - 8));
    ok = ok && patch(m_moviStart - 4, static_cast<std::uint32_t>(m_written - m_moviStart));
    ok = ok && patch(TotalFramesAt, m_frames);
    ok = ok && patch(VideoLengthAt, m_frames);
    if (m_format.audio)
        ok = ok && patch(AudioLengthAt, static_cast<std::uint32_t>(m_audioBytes / m_format.BlockAlign()));
    ok = std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0 && ok;
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
}

bool CAviReader::Open(const std::string& path) {
    m_path = path;
    m_frames.clear();
    m_audioBytes = 0;
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "AVI ", 4) != 0)
        return false;
    in.seekg(0, std::ios::end);
    std::uint64_t fileSize = static_cast<std::uint64_t>(in.tellg());
    bool sawVideo = false, sawAudio = false;
    std::string streamType;
    // Walks the chunks of [begin, end) by their headers; lists are entered,
    // only the small header chunks are read whole.
    auto walk = [&](auto&& self, std::uint64_t begin, std::uint64_t end, bool inMovi) -> bool {
        std::uint64_t at = begin;
        std::uint8_t p[8];
        while (at + 8 <= end) {
            in.seekg(static_cast<std::streamoff>(at));
            if (!in.read(reinterpret_cast<char*>(p), 8))
                return false;
            std::uint32_t size = Get32(p + 4);
            if (size > end - at - 8)
                return false;
            std::string id(reinterpret_cast<const char*>(p), 4);
            std::vector<std::uint8_t> body;
            if (id == "LIST" || id == "avih" || id == "strh" || id == "strf") {
                body.resize(std::min<std::uint32_t>(size, 256));
                if (!in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size())))
                    return false;
            }
            if (id == "LIST" && size >= 4) {
                std::string kind(reinterpret_cast<const char*>(body.data()), 4);
                if (!self(self, at + 12, at + 8 + size, kind == "movi"))
                    return false;
            } else if (id == "avih" && size >= 40) {
                m_format.microSecondsPerFrame = Get32(body.data());
                m_format.width = static_cast<int>(Get32(body.data() + 32));
                m_format.height = static_cast<int>(Get32(body.data() + 36));
            } else if (id == "strh" && size >= 4) {
                streamType.assign(reinterpret_cast<const char*>(body.data()), 4);
            } else if (id == "strf" && streamType == "vids" && size >= 20) {
                m_format.width = static_cast<int>(Get32(body.data() + 4));
                m_format.height = static_cast<int>(Get32(body.data() + 8));
                if (Get16(body.data() + 14) != 24 || Get32(body.data() + 16) != 0)
                    return false; // only what the writer makes
                sawVideo = true;
            } else if (id == "strf" && streamType == "auds" && size >= 16) {
                m_format.channels = Get16(body.data() + 2);
                m_format.sampleRate = static_cast<int>(Get32(body.data() + 4));
                m_format.bitsPerSample = Get16(body.data() + 14);
                sawAudio = true;
            } else if (inMovi && id == "00db") {
                m_frames.push_back({at + 8, size});
            } else if (inMovi && id == "01wb") {
                m_audioBytes += size;
            }
            at += 8 + std::uint64_t(size) + (size & 1);
        }
        return true;
    };
    if (!walk(walk, 12, std::min<std::uint64_t>(fileSize, 8 + std::uint64_t(Get32(head + 4))), false) ||
        !sawVideo || m_format.width <= 0 || m_format.height <= 0 || m_format.width > 8192 ||
        m_format.height > 8192)
        return false;
    m_format.audio = sawAudio;
    return true;
}

bool CAviReader::ReadFrame(std::size_t i, std::vector<std::uint8_t>& pixels) const {
    if (i >= m_frames.size() || m_frames[i].size != m_format.FrameBytes())
        return false;
    std::ifstream in(m_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_frames[i].offset));
    pixels.resize(m_frames[i].size);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(pixels.data()), pixels.size()));
}
