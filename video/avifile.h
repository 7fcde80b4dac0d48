#pragma once
// AVI files of a recording: uncompressed 24-bit frames (bottom-up BGR rows,
// each padded to 4 bytes) and PCM sound, interleaved in the movi list, with
// an idx1 index. The writer streams while recording and completes the
// headers and the index when it is closed; the reader plays a file back.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct AviFormat {
    int width = 320;
    int height = 240;
    std::uint32_t microSecondsPerFrame = 250000;
    bool audio = true;
    int sampleRate = 22050;
    int channels = 1;
    int bitsPerSample = 8;

    std::uint32_t FrameBytes() const; // one frame's pixel data
    int BlockAlign() const { return channels * (bitsPerSample / 8); }
};

class CAviWriter {
  public:
    CAviWriter() = default;
    ~CAviWriter();
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Takes an open, empty file (the caller created it exclusively).
    bool Open(int fd, const AviFormat& format);
    // One frame of FrameBytes() bytes, as the bitmap header describes it.
    bool WriteFrame(const std::uint8_t* pixels, std::size_t size);
    // PCM samples; size a whole number of sample blocks.
    bool WriteAudio(const std::uint8_t* samples, std::size_t size);
    // Writes the index and the final sizes and closes the file.
    bool Close();

    bool IsOpen() const { return m_file != nullptr; }
    std::uint64_t Bytes() const { return m_written; }

  private:
    struct IndexEntry {
        char id[4];
        std::uint32_t offset;
        std::uint32_t size;
    };
    bool WriteChunk(const char id[4], const std::uint8_t* data, std::size_t size);

    std::FILE* m_file = nullptr;
    AviFormat m_format;
    std::vector<IndexEntry> m_index;
    std::uint32_t m_frames = 0;
    std::uint64_t m_audioBytes = 0;
    std::uint64_t m_written = 0;   // file size so far
    std::uint64_t m_moviStart = 0; // offset of the "movi" fourcc
    bool m_failed = false;
};

// A recording read back: its format and the offsets of its frames and sound.
class CAviReader {
  public:
    bool Open(const std::string& path);
    const AviFormat& Format() const { return m_format; }
    std::size_t FrameCount() const { return m_frames.size(); }
    // Frame i's pixels (FrameBytes() bytes); false when it cannot be read.
    bool ReadFrame(std::size_t i, std::vector<std::uint8_t>& pixels) const;
    std::uint64_t AudioBytes() const { return m_audioBytes; }

  private:
    struct Chunk {
        std::uint64_t offset;
        std::uint32_t size;
    };
    std::string m_path;
    AviFormat m_format;
    std::vector<Chunk> m_frames;
    std::uint64_t m_audioBytes = 0;
};
