#include "server/outside/unpackedsize.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string_view>

#include "server/outside/archivereaders.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t BlockSize = 65536;

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string Megabytes(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

std::string ErrorText(struct archive* reader) {
    const char* error = archive_error_string(reader);
    return error && *error ? error : "a read error";
}

// Where a reader's bytes come from.
class CSource {
  public:
    virtual ~CSource() = default;
    // The next bytes; 0 at the end, -1 on an error or a stop.
    virtual la_ssize_t Read(const void** buffer) = 0;
};

la_ssize_t ReadSource(struct archive*, void* source, const void** buffer) {
    return static_cast<CSource*>(source)->Read(buffer);
}

// Passes a source's bytes on and counts them; keeps them until told to stop,
// so that a second reader can start again from the first byte of a stream
// that cannot be rewound.
class CRecordingSource : public CSource {
  public:
    explicit CRecordingSource(CSource& source) : m_source(source) {}
    la_ssize_t Read(const void** buffer) override {
        la_ssize_t got = m_source.Read(buffer);
        if (got > 0) {
            m_delivered += static_cast<uint64_t>(got);
            if (m_recording)
                m_copy.append(static_cast<const char*>(*buffer), static_cast<size_t>(got));
        }
        return got;
    }
    const std::string& Copy() const { return m_copy; }
    uint64_t Delivered() const { return m_delivered; }
    void StopRecording() {
        m_recording = false;
        m_copy.clear();
        m_copy.shrink_to_fit();
    }
    void Drain() {
        const void* ignored = nullptr;
        while (Read(&ignored) > 0) {
        }
    }

  private:
    CSource& m_source;
    std::string m_copy;
    uint64_t m_delivered = 0;
    bool m_recording = true;
};

// The recorded bytes again, then the rest of the source.
class CReplaySource : public CSource {
  public:
    CReplaySource(std::string copy, CSource& rest) : m_copy(std::move(copy)), m_rest(rest) {}
    la_ssize_t Read(const void** buffer) override {
        if (!m_replayed) {
            m_replayed = true;
            if (!m_copy.empty()) {
                *buffer = m_copy.data();
                return static_cast<la_ssize_t>(m_copy.size());
            }
        }
        return m_rest.Read(buffer);
    }

  private:
    std::string m_copy;
    CSource& m_rest;
    bool m_replayed = false;
};

// The decoders a stream reader stacked: a stream compressed again and again
// is read through one reader.
int Decoders(struct archive* reader) {
    int count = 0;
    for (int i = 0; i < archive_filter_count(reader); ++i)
        if (archive_filter_code(reader, i) != ARCHIVE_FILTER_NONE)
            ++count;
    return count;
}

// The bytes a reader took from its source, not counting what it read ahead.
uint64_t Consumed(struct archive* reader) {
    return static_cast<uint64_t>(archive_filter_bytes(reader, archive_filter_count(reader) - 1));
}

// The library gives up on a stream compressed too many times over.
bool TooManyDecoders(struct archive* reader) {
    const char* error = archive_error_string(reader);
    return error && std::string_view(error).find("too many filters") != std::string_view::npos;
}

const std::string_view SevenZipSignature("7z\xBC\xAF\x27\x1C", 6);

// A 7-Zip archive keeps its directory at its end: it is read with seeking.
bool IsSevenZip(const std::string& head) {
    return std::string_view(head).starts_with(SevenZipSignature);
}

// An archive behind a prefix (a self-extractor's program, a few bytes of
// anything), which the streaming readers do not find: a zip is found from
// its end.
bool HasArchiveInside(const std::string& head) {
    static const std::string_view Signatures[] = {std::string_view("PK\x03\x04", 4),
                                                  std::string_view("Rar!\x1A\x07", 6), SevenZipSignature};
    for (std::string_view signature : Signatures)
        if (std::string_view(head).find(signature, 1) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

// One measurement: the meter's totals, and the processor time of one file.
class CMeasure {
  public:
    explicit CMeasure(CUnpackMeter& meter) : m(meter), m_start(ThreadSeconds()) {}

    bool Stopped() const { return m.m_state != UnpackedSize::Fits; }
    void Stop(UnpackedSize state, const std::string& reason) {
        if (Stopped())
            return;
        m.m_state = state;
        m.m_reason = reason;
    }
    // Counts bytes of one file: false once a limit is passed.
    bool Count(uint64_t& fileBytes, uint64_t bytes) {
        fileBytes += bytes;
        m.m_used += bytes;
        if (fileBytes > m.m_limits.fileBytes)
            Stop(UnpackedSize::TooLarge, "the archive is too large when unpacked to be scanned: a file in it "
                                         "is larger than " +
                                             Megabytes(m.m_limits.fileBytes));
        else if (m.m_used > m.m_limits.totalBytes)
            Stop(UnpackedSize::TooLarge, "the archive is too large when unpacked to be scanned: more than " +
                                             Megabytes(m.m_limits.totalBytes) + " in all");
        else if (ThreadSeconds() - m_start > m.m_limits.seconds)
            Stop(UnpackedSize::TooSlow, "the archive takes too long to unpack to be scanned");
        return !Stopped();
    }

    // A file on disk, whose data lies at the given level.
    void MeasureFile(const fs::path& file, int level, bool top);

  private:
    // The data of the current entry of an outer reader: every byte of it is
    // unpacked, and counts.
    class CEntrySource : public CSource {
      public:
        CEntrySource(CMeasure& measure, struct archive* outer)
            : m_measure(measure), m_outer(outer), m_block(std::make_unique<char[]>(BlockSize)) {}
        la_ssize_t Read(const void** buffer) override {
            if (m_measure.Stopped() || m_failed)
                return -1;
            // archive_read_data fills sparse holes with zeros: they count too.
            la_ssize_t got = archive_read_data(m_outer, m_block.get(), BlockSize);
            if (got < 0) {
                m_failed = true;
                return -1;
            }
            if (!m_measure.Count(m_bytes, static_cast<uint64_t>(got)))
                return -1;
            *buffer = m_block.get();
            return got;
        }
        void Drain() {
            const void* ignored = nullptr;
            while (Read(&ignored) > 0) {
            }
        }
        // The library could not read the data to its end.
        bool Failed() const { return m_failed; }

      private:
        CMeasure& m_measure;
        struct archive* m_outer;
        std::unique_ptr<char[]> m_block;
        uint64_t m_bytes = 0;
        bool m_failed = false;
    };

    bool TooDeep(int level) {
        if (level > m.m_limits.depth)
            Stop(UnpackedSize::TooDeep, "the archive is nested too deeply to be scanned");
        return Stopped();
    }

    void Unreadable(const std::string& why) {
        Stop(UnpackedSize::Unreadable, "the archive cannot be read to its end to be scanned: " + why);
    }

    // The one entry of a stream reader: the decoded data, at the given level.
    void MeasureDecoded(struct archive* stream, int level) {
        struct archive_entry* entry = nullptr;
        if (TooDeep(level))
            return;
        if (archive_read_next_header(stream, &entry) != ARCHIVE_OK)
            return Unreadable(ErrorText(stream));
        CEntrySource data(*this, stream);
        MeasureData(data, level);
        data.Drain();
        if (!Stopped() && data.Failed())
            Unreadable(ErrorText(stream));
    }

    // Each entry's data, itself measured one level deeper, then read to its
    // end. Encrypted data is the scanner's to judge.
    void MeasureEntries(struct archive* reader, int level) {
        struct archive_entry* entry = nullptr;
        for (;;) {
            int rc = archive_read_next_header(reader, &entry);
            if (rc == ARCHIVE_EOF)
                return;
            if (rc < ARCHIVE_WARN) {
                if (archive_read_has_encrypted_entries(reader) <= 0)
                    Unreadable(ErrorText(reader));
                return;
            }
            if (TooDeep(level))
                return;
            if (++m.m_entries > m.m_limits.entries)
                return Stop(UnpackedSize::TooLarge, "the archive is too large when unpacked to be scanned: "
                                                    "more than " +
                                                        std::to_string(m.m_limits.entries) + " files");
            if (archive_entry_is_data_encrypted(entry))
                continue;
            CEntrySource data(*this, reader);
            MeasureData(data, level);
            data.Drain();
            if (Stopped())
                return;
            if (data.Failed())
                return Unreadable(ErrorText(reader));
        }
    }

    // Data that cannot be rewound: a compressed stream, an archive, or an
    // archive that needs seeking, which is written out and read from there.
    void MeasureData(CSource& source, int level) {
        CRecordingSource recorded(source);
        {
            ReadArchive stream = NewStreamReader();
            if (archive_read_open(stream.get(), &recorded, nullptr, ReadSource, nullptr) != ARCHIVE_OK) {
                if (TooManyDecoders(stream.get()))
                    Stop(UnpackedSize::TooDeep, "the archive is nested too deeply to be scanned");
                return;
            }
            if (int decoders = Decoders(stream.get())) {
                recorded.StopRecording();
                MeasureDecoded(stream.get(), level + decoders);
                if (Stopped())
                    return;
                uint64_t consumed = Consumed(stream.get());
                recorded.Drain();
                if (recorded.Delivered() > consumed)
                    Unreadable("data follows the end of a compressed stream");
                return;
            }
        }
        if (IsSevenZip(recorded.Copy()))
            return Spill(recorded.Copy(), source, level);
        {
            CReplaySource replay(recorded.Copy(), recorded);
            ReadArchive packed = NewArchiveReader();
            if (archive_read_open(packed.get(), &replay, nullptr, ReadSource, nullptr) == ARCHIVE_OK) {
                recorded.StopRecording();
                return MeasureEntries(packed.get(), level + 1);
            }
        }
        if (HasArchiveInside(recorded.Copy()))
            Spill(recorded.Copy(), source, level);
    }

    // Writes the data to a temporary file and measures it as a file.
    void Spill(const std::string& head, CSource& rest, int level) {
        fs::path path = m.m_temporary / ("unpack" + std::to_string(++m.m_spills) + ".tmp");
        int fd = m.m_temporary.empty()
                     ? -1
                     : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Unreadable("no temporary file for an archive that needs seeking");
        uint64_t written = 0;
        bool ok = WriteAll(fd, head.data(), head.size(), written);
        const void* block = nullptr;
        la_ssize_t got = 0;
        while (ok && (got = rest.Read(&block)) > 0)
            ok = WriteAll(fd, block, static_cast<size_t>(got), written);
        ok = ::close(fd) == 0 && ok && got == 0;
        if (written > m.m_peakTemporary)
            m.m_peakTemporary = written;
        if (ok)
            MeasureFile(path, level, false);
        else if (!Stopped())
            Unreadable("no room for an archive that needs seeking");
        ::unlink(path.c_str());
    }

    static bool WriteAll(int fd, const void* data, size_t size, uint64_t& written) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::write(fd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<size_t>(n);
            written += static_cast<uint64_t>(n);
        }
        return true;
    }

    CUnpackMeter& m;
    double m_start;
};

void CMeasure::MeasureFile(const fs::path& file, int level, bool top) {
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    if (ec)
        return;
    {
        ReadArchive stream = NewStreamReader();
        if (archive_read_open_filename(stream.get(), file.c_str(), BlockSize) != ARCHIVE_OK) {
            if (TooManyDecoders(stream.get()))
                Stop(UnpackedSize::TooDeep, "the archive is nested too deeply to be scanned");
            return;
        }
        if (int decoders = Decoders(stream.get())) {
            if (top)
                m.m_recognised = true;
            MeasureDecoded(stream.get(), level + decoders);
            if (!Stopped() && Consumed(stream.get()) < size)
                Unreadable("data follows the end of a compressed stream");
            return;
        }
    }
    // A file can be read again, and from its end: a zip is then read
    // through its central directory, as scanners read it, whatever precedes it.
    ReadArchive packed = NewArchiveReader();
    if (archive_read_open_filename(packed.get(), file.c_str(), BlockSize) != ARCHIVE_OK)
        return;
    if (top)
        m.m_recognised = true;
    MeasureEntries(packed.get(), level + 1);
}

CUnpackMeter::CUnpackMeter(const UnpackLimits& limits, fs::path temporaryFolder)
    : m_limits(limits), m_temporary(std::move(temporaryFolder)) {}

UnpackedSize CUnpackMeter::Measure(const fs::path& file) {
    m_recognised = false;
    if (m_state == UnpackedSize::Fits)
        CMeasure(*this).MeasureFile(file, 0, true);
    return m_state;
}
