#include "server/outside/unpackedsize.h"

#include <archive.h>

#include <memory>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr size_t BlockSize = 65536;

using Reader = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// Where a reader's bytes come from.
class CSource {
  public:
    virtual ~CSource() = default;
    // The next bytes; 0 at the end, -1 on an error.
    virtual la_ssize_t Read(const void** buffer) = 0;
};

la_ssize_t ReadSource(struct archive*, void* source, const void** buffer) {
    return static_cast<CSource*>(source)->Read(buffer);
}

struct Tally {
    UnpackLimits limits;
    uint64_t used = 0;
    uint64_t entries = 0;
    bool over = false;
    bool deep = false;
    bool Stopped() const { return over || deep; }
};

// The data of the current entry of an outer reader: every byte of it is
// unpacked, and counts.
class CEntrySource : public CSource {
  public:
    CEntrySource(struct archive* outer, Tally& tally)
        : m_outer(outer), m_tally(tally), m_block(std::make_unique<char[]>(BlockSize)) {}
    la_ssize_t Read(const void** buffer) override {
        if (m_tally.Stopped())
            return -1;
        // archive_read_data fills sparse holes with zeros: they count too.
        la_ssize_t got = archive_read_data(m_outer, m_block.get(), BlockSize);
        if (got < 0)
            return -1;
        m_tally.used += static_cast<uint64_t>(got);
        if (m_tally.used > m_tally.limits.bytes) {
            m_tally.over = true;
            return -1;
        }
        *buffer = m_block.get();
        return got;
    }
    void Drain() {
        const void* ignored = nullptr;
        while (Read(&ignored) > 0) {
        }
    }

  private:
    struct archive* m_outer;
    Tally& m_tally;
    std::unique_ptr<char[]> m_block;
};

// Passes a source's bytes on and keeps them, so that a second reader can
// start again from the first byte of a stream that cannot be rewound.
class CRecordingSource : public CSource {
  public:
    explicit CRecordingSource(CSource& source) : m_source(source) {}
    la_ssize_t Read(const void** buffer) override {
        la_ssize_t got = m_source.Read(buffer);
        if (got > 0 && m_recording)
            m_copy.append(static_cast<const char*>(*buffer), static_cast<size_t>(got));
        return got;
    }
    const std::string& Copy() const { return m_copy; }
    void StopRecording() {
        m_recording = false;
        m_copy.clear();
    }

  private:
    CSource& m_source;
    std::string m_copy;
    bool m_recording = true;
};

class CReplaySource : public CSource {
  public:
    CReplaySource(const std::string& copy, CSource& rest) : m_copy(copy), m_rest(rest) {}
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
    const std::string& m_copy;
    CSource& m_rest;
    bool m_replayed = false;
};

// Compressed streams, read as one entry of raw data. Only decoders built
// into the library: none that starts an outside program.
Reader NewStreamReader() {
    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_format_raw(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_lzma(reader.get());
    archive_read_support_filter_lzip(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_filter_lz4(reader.get());
    archive_read_support_filter_compress(reader.get());
    archive_read_support_filter_uu(reader.get());
    return reader;
}

// Archive formats that scanners unpack (not mtree, whose entries name files
// on this machine).
Reader NewArchiveReader() {
    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    archive_read_support_format_7zip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_cpio(reader.get());
    archive_read_support_format_cab(reader.get());
    archive_read_support_format_lha(reader.get());
    archive_read_support_format_iso9660(reader.get());
    archive_read_support_format_ar(reader.get());
    archive_read_support_format_xar(reader.get());
    return reader;
}

// The decoders a stream reader stacked: a stream compressed again and again
// is read through one reader.
int Decoders(struct archive* reader) {
    int count = 0;
    for (int i = 0; i < archive_filter_count(reader); ++i)
        if (archive_filter_code(reader, i) != ARCHIVE_FILTER_NONE)
            ++count;
    return count;
}

// The library gives up on a stream compressed too many times over.
bool TooManyDecoders(struct archive* reader) {
    const char* error = archive_error_string(reader);
    return error && std::string_view(error).find("too many filters") != std::string_view::npos;
}

class CMeter {
  public:
    explicit CMeter(const UnpackLimits& limits) { m_tally.limits = limits; }

    UnpackedSize MeasureFile(const fs::path& file) {
        Reader stream = NewStreamReader();
        if (archive_read_open_filename(stream.get(), file.c_str(), BlockSize) != ARCHIVE_OK)
            return TooManyDecoders(stream.get()) ? UnpackedSize::TooDeep : UnpackedSize::Fits;
        if (int decoders = Decoders(stream.get())) {
            MeasureEntries(stream.get(), decoders);
        } else {
            stream.reset();
            // A file can be read again, and from its end: a zip is then
            // read through its central directory, as scanners read it.
            Reader packed = NewArchiveReader();
            if (archive_read_open_filename(packed.get(), file.c_str(), BlockSize) == ARCHIVE_OK)
                MeasureEntries(packed.get(), 1);
        }
        return Result();
    }

  private:
    UnpackedSize Result() const {
        return m_tally.over   ? UnpackedSize::TooLarge
               : m_tally.deep ? UnpackedSize::TooDeep
                              : UnpackedSize::Fits;
    }

    // Each entry's data, itself measured as a stream one level deeper, then
    // read to its end. A reader that fails ends the walk: what it cannot
    // read, it does not unpack.
    void MeasureEntries(struct archive* reader, int depth) {
        struct archive_entry* entry = nullptr;
        for (;;) {
            int rc = archive_read_next_header(reader, &entry);
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
                return;
            if (depth > m_tally.limits.depth) {
                m_tally.deep = true;
                return;
            }
            // Also bounds the work: every entry is looked into.
            if (++m_tally.entries > m_tally.limits.entries) {
                m_tally.over = true;
                return;
            }
            CEntrySource data(reader, m_tally);
            MeasureStream(data, depth + 1);
            data.Drain();
            if (m_tally.Stopped())
                return;
        }
    }

    void MeasureStream(CSource& source, int depth) {
        CRecordingSource recorded(source);
        {
            Reader stream = NewStreamReader();
            if (archive_read_open(stream.get(), &recorded, nullptr, ReadSource, nullptr) != ARCHIVE_OK) {
                if (TooManyDecoders(stream.get()))
                    m_tally.deep = true;
                return;
            }
            if (int decoders = Decoders(stream.get())) {
                recorded.StopRecording();
                MeasureEntries(stream.get(), depth + decoders - 1);
                return;
            }
        }
        CReplaySource replay(recorded.Copy(), source);
        Reader packed = NewArchiveReader();
        if (archive_read_open(packed.get(), &replay, nullptr, ReadSource, nullptr) == ARCHIVE_OK)
            MeasureEntries(packed.get(), depth);
    }

    Tally m_tally;
};

} // namespace

UnpackedSize MeasureUnpackedSize(const fs::path& file, const UnpackLimits& limits) {
    return CMeter(limits).MeasureFile(file);
}
