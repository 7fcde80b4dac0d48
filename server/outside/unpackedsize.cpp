#include "server/outside/unpackedsize.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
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

// Archives that can lie anywhere in a file (behind text, in the middle of
// another file) and are read from where they start; their signatures are
// long enough never to be met by chance.
const std::string_view EmbeddedSignatures[] = {SevenZipSignature, std::string_view("Rar!\x1A\x07", 6)};
constexpr size_t SignatureLength = 6;

// Where a signature starts in text, from the given position on; npos when none.
size_t FindEmbedded(std::string_view text, size_t from) {
    size_t first = std::string_view::npos;
    for (std::string_view signature : EmbeddedSignatures)
        first = std::min(first, text.find(signature, from));
    return first;
}

// A part of a file read as an archive of its own, with seeking.
struct CRegion {
    int fd;
    int64_t start, size, position = 0;
    std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(BlockSize);
};

la_ssize_t ReadRegion(struct archive*, void* data, const void** buffer) {
    auto* region = static_cast<CRegion*>(data);
    int64_t left = region->size - region->position;
    if (left <= 0)
        return 0;
    ssize_t got =
        ::pread(region->fd, region->block.get(), static_cast<size_t>(std::min<int64_t>(left, BlockSize)),
                region->start + region->position);
    if (got < 0)
        return -1;
    region->position += got;
    *buffer = region->block.get();
    return got;
}

la_int64_t SeekRegion(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* region = static_cast<CRegion*>(data);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? region->position : region->size;
    if (base + offset < 0 || base + offset > region->size)
        return ARCHIVE_FATAL;
    region->position = base + offset;
    return region->position;
}

bool WriteAll(int fd, const void* data, size_t size, uint64_t& written) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        written += static_cast<uint64_t>(n);
    }
    return true;
}

// The folder a file's content is unpacked into: its name with the dot of its
// extension made "_", or "_" added.
fs::path FolderFor(const fs::path& file) {
    std::string name = file.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos)
        name += '_';
    else
        name[dot] = '_';
    return file.parent_path() / name;
}

// The name the data of a compressed stream gets: the file's name less its
// last extension.
std::string StreamName(const fs::path& file) {
    std::string name = file.filename().string();
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name + ".data" : name.substr(0, dot);
}

// An entry's name as a relative path of plain components: no "", ".", ".."
// nor control characters, each component and the whole kept short, so that
// nesting never runs past the system's path limit. Empty when nothing is left.
std::string PlainEntryName(const char* raw) {
    std::string name = raw ? raw : "", out;
    size_t components = 0;
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(at, std::min<size_t>(end - at, 100));
        at = end + 1;
        if (part.empty() || part == "." || part == "..")
            continue;
        for (char& c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '_';
        out += (out.empty() ? "" : "/") + part;
        ++components;
    }
    if (out.size() > 200 || components > 8)
        out = out.substr(out.rfind('/') + 1);
    return out;
}

} // namespace

// One measurement: the meter's totals, and the processor time of one file.
class CMeasure {
  public:
    explicit CMeasure(CUnpackMeter& meter)
        : m(meter), m_start(ThreadSeconds()), m_startBytes(meter.m_used), m_startEntries(meter.m_entries) {}

    bool Stopped() const { return m.m_state != UnpackedSize::Fits; }
    void Stop(UnpackedSize state, const std::string& reason) {
        if (Stopped())
            return;
        m.m_state = state;
        m.m_reason = reason;
    }
    void WriteFailed(int error) {
        Stop(UnpackedSize::WriteFailed,
             "unable to unpack an attachment for the anti-virus scan: " + std::string(std::strerror(error)));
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
        else if (OutOfTime())
            Stop(UnpackedSize::TooSlow, "the archive takes too long to unpack to be scanned");
        return !Stopped();
    }
    // The file's processor time against what its work so far allows.
    bool OutOfTime() const {
        const UnpackLimits& limits = m.m_limits;
        double spent = ThreadSeconds() - m_start;
        if (spent <= limits.seconds)
            return false;
        double megabytes = static_cast<double>(m.m_used - m_startBytes) / (1 << 20);
        double allowed = limits.seconds + megabytes * limits.secondsPerMegabyte +
                         static_cast<double>(m.m_entries - m_startEntries) * limits.secondsPerEntry;
        return spent > std::min(allowed, limits.maxSeconds);
    }

    // A file on disk, whose data lies at the given level. While unpacking,
    // what it holds is written beside it.
    void MeasureFile(const fs::path& file, int level);

  private:
    // Where the entries of one archive or stream are written: a folder made
    // when the first of them is; no folder when nothing is written.
    class COutFolder {
      public:
        COutFolder(CMeasure& measure, const fs::path& container)
            : m_measure(measure), m_path(container.empty() ? fs::path() : FolderFor(container)) {}
        bool Writing() const { return !m_path.empty(); }
        // A new file for the entry: under its own name where it can be made,
        // else under a name of ours; -1 only when nothing can be written here.
        int Create(const std::string& name, fs::path& path) {
            if (!Made())
                return -1;
            int fd = name.empty() ? -1 : OpenWithFolders(name);
            path = m_path / name;
            // Our names are fresh numbers: an entry may have taken one, not all.
            for (int i = 0; fd < 0 && i < 4; ++i) {
                std::string generated = std::to_string(++m_measure.m.m_spills);
                std::string last = name.substr(name.rfind('/') + 1);
                path = m_path / (i == 0 && !last.empty() ? generated + "_" + last : generated);
                fd = Open(path);
            }
            if (fd < 0)
                m_measure.WriteFailed(errno);
            return fd;
        }

      private:
        bool Made() {
            if (m_made)
                return true;
            // A name taken by an entry of the level above gets a folder of our naming.
            fs::path parent = m_path.parent_path();
            for (int i = 0; i < 4 && !m_made; ++i) {
                if (i > 0)
                    m_path = parent / (std::to_string(++m_measure.m.m_spills) + "_unpacked");
                m_made = ::mkdir(m_path.c_str(), 0700) == 0;
                if (!m_made && errno != EEXIST)
                    break;
            }
            if (!m_made)
                m_measure.WriteFailed(errno);
            return m_made;
        }
        // Nothing is ever replaced.
        static int Open(const fs::path& path) {
            return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        // The folders on the way are made here (a file in their place makes
        // the open fail); entries of one folder come together, so the last
        // one made is remembered.
        int OpenWithFolders(const std::string& name) {
            std::string parent = name.substr(0, name.rfind('/') + 1);
            if (!parent.empty() && parent != m_lastFolder) {
                for (size_t slash = 0; (slash = parent.find('/', slash)) != std::string::npos; ++slash)
                    if (::mkdir((m_path / parent.substr(0, slash)).c_str(), 0700) != 0 && errno != EEXIST)
                        return -1;
                m_lastFolder = parent;
            }
            return Open(m_path / name);
        }

        CMeasure& m_measure;
        fs::path m_path;
        bool m_made = false;
        std::string m_lastFolder;
    };

    // The data of the current entry of an outer reader: every byte of it is
    // unpacked, and counts; while unpacking it is also written to its file.
    class CEntrySource : public CSource {
      public:
        CEntrySource(CMeasure& measure, struct archive* outer, int fd = -1, fs::path file = {})
            : m_measure(measure), m_outer(outer), m_block(std::make_unique_for_overwrite<char[]>(BlockSize)),
              m_fd(fd), m_file(std::move(file)) {}
        ~CEntrySource() override { Close(); }
        CEntrySource(const CEntrySource&) = delete;
        CEntrySource& operator=(const CEntrySource&) = delete;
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
            uint64_t written = 0;
            if (m_fd >= 0 && got > 0) {
                if (!WriteAll(m_fd, m_block.get(), static_cast<size_t>(got), written)) {
                    m_measure.WriteFailed(errno);
                    return -1;
                }
                Watch(std::string_view(m_block.get(), static_cast<size_t>(got)));
            }
            *buffer = m_block.get();
            return got;
        }
        // An archive was seen behind the first byte of the data written.
        bool HoldsEmbedded() const { return m_embedded; }
        void Drain() {
            const void* ignored = nullptr;
            while (Read(&ignored) > 0) {
            }
        }
        // The library could not read the data to its end.
        bool Failed() const { return m_failed; }
        // The file the data is written to, empty when it is not.
        const fs::path& File() const { return m_file; }
        // Reads and writes the rest; true when the file is whole.
        bool Finish() {
            Drain();
            return Close() && !m_failed && !m_measure.Stopped();
        }
        bool Close() {
            if (m_fd < 0)
                return true;
            int fd = m_fd;
            m_fd = -1;
            if (::close(fd) == 0)
                return true;
            m_measure.WriteFailed(errno);
            return false;
        }

      private:
        // Looks for a signature in each block and across the edge to the last.
        void Watch(std::string_view block) {
            if (m_embedded)
                return;
            if (m_bytes == block.size()) {
                m_embedded = FindEmbedded(block, 1) != std::string_view::npos;
            } else {
                std::string edge = m_edge + std::string(block.substr(0, SignatureLength - 1));
                m_embedded = FindEmbedded(edge, 0) != std::string_view::npos ||
                             FindEmbedded(block, 0) != std::string_view::npos;
            }
            m_edge = std::string(block.substr(block.size() - std::min(block.size(), SignatureLength - 1)));
        }

        CMeasure& m_measure;
        struct archive* m_outer;
        std::unique_ptr<char[]> m_block;
        uint64_t m_bytes = 0;
        bool m_failed = false;
        int m_fd;
        fs::path m_file;
        bool m_embedded = false;
        std::string m_edge;
    };

    bool TooDeep(int level) {
        if (level > m.m_limits.depth)
            Stop(UnpackedSize::TooDeep, "the archive is nested too deeply to be scanned");
        return Stopped();
    }

    void Unreadable(const std::string& why) {
        Stop(UnpackedSize::Unreadable, "the archive cannot be read to its end to be scanned: " + why);
    }

    // A source whose entry is written to a file when unpacking.
    std::unique_ptr<CEntrySource> EntryData(struct archive* reader, COutFolder& out, const std::string& name,
                                            bool regular) {
        if (!out.Writing() || !regular)
            return std::make_unique<CEntrySource>(*this, reader);
        fs::path path;
        int fd = out.Create(name, path);
        if (fd < 0)
            return nullptr;
        m.m_written->push_back(path);
        return std::make_unique<CEntrySource>(*this, reader, fd, path);
    }

    // The one entry of a stream reader: the decoded data, at the given level,
    // written under the stream's name when unpacking. The header may have been
    // read already.
    void MeasureDecoded(struct archive* stream, int level, const fs::path& container, bool headerRead) {
        struct archive_entry* entry = nullptr;
        if (TooDeep(level))
            return;
        if (!headerRead && archive_read_next_header(stream, &entry) != ARCHIVE_OK)
            return Unreadable(ErrorText(stream));
        COutFolder out(*this, container);
        std::unique_ptr<CEntrySource> data =
            EntryData(stream, out, container.empty() ? std::string() : StreamName(container), true);
        if (!data)
            return;
        bool plain = MeasureData(*data, level);
        data->Drain();
        if (!Stopped() && data->Failed())
            Unreadable(ErrorText(stream));
        if (data->Close() && plain && data->HoldsEmbedded() && !Stopped())
            MeasureEmbedded(data->File(), level);
    }

    // Each entry's data, itself measured one level deeper, then read to its
    // end; while unpacking written into a folder named after the container.
    // Encrypted data is the scanner's to judge. The first entry may have been
    // read already.
    void MeasureEntries(struct archive* reader, int level, const fs::path& container,
                        struct archive_entry* first = nullptr) {
        COutFolder out(*this, container);
        for (struct archive_entry* entry = first;; entry = nullptr) {
            if (!entry) {
                int rc = archive_read_next_header(reader, &entry);
                if (rc == ARCHIVE_EOF)
                    return;
                if (rc < ARCHIVE_WARN) {
                    if (archive_read_has_encrypted_entries(reader) <= 0)
                        Unreadable(ErrorText(reader));
                    return;
                }
            }
            if (TooDeep(level))
                return;
            if (++m.m_entries > m.m_limits.entries)
                return Stop(UnpackedSize::TooLarge, "the archive is too large when unpacked to be scanned: "
                                                    "more than " +
                                                        std::to_string(m.m_limits.entries) + " files");
            if (archive_entry_is_data_encrypted(entry))
                continue;
            bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
            std::unique_ptr<CEntrySource> data =
                EntryData(reader, out, PlainEntryName(archive_entry_pathname(entry)), regular);
            if (!data)
                return;
            bool plain = MeasureData(*data, level);
            data->Drain();
            if (Stopped())
                return;
            if (data->Failed())
                return Unreadable(ErrorText(reader));
            if (!data->Close())
                return;
            if (plain && data->HoldsEmbedded())
                MeasureEmbedded(data->File(), level);
        }
    }

    // While unpacking: the 7-Zip and RAR archives that lie inside a file no
    // reader takes as a whole (behind text, in the middle of other data), each
    // read from where it starts, their entries beside the file.
    void MeasureEmbedded(const fs::path& file, int level) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return WriteFailed(errno);
        struct stat st {};
        int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
        std::string window;
        auto block = std::make_unique_for_overwrite<char[]>(BlockSize);
        int64_t next = 1; // the first byte is the readers' to judge
        for (int64_t offset = 0, found = 0; offset < size && found < 8 && !Stopped();) {
            ssize_t got = ::pread(fd, block.get(), BlockSize, offset);
            if (got <= 0)
                break;
            // The window keeps the last bytes of the block before, so that a
            // signature across two blocks is found.
            int64_t windowStart = offset - static_cast<int64_t>(window.size());
            window.append(block.get(), static_cast<size_t>(got));
            offset += got;
            for (size_t at;
                 (at = FindEmbedded(window, static_cast<size_t>(std::max<int64_t>(0, next - windowStart)))) !=
                 std::string_view::npos;) {
                int64_t start = windowStart + static_cast<int64_t>(at);
                next = start + 1;
                ++found;
                CRegion region{fd, start, size - start};
                ReadArchive reader = NewArchiveReader();
                archive_read_set_callback_data(reader.get(), &region);
                archive_read_set_read_callback(reader.get(), ReadRegion);
                archive_read_set_seek_callback(reader.get(), SeekRegion);
                struct archive_entry* entry = nullptr;
                int rc = archive_read_open1(reader.get()) == ARCHIVE_OK
                             ? archive_read_next_header(reader.get(), &entry)
                             : ARCHIVE_FATAL;
                if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) {
                    MeasureEntries(reader.get(), level + 1, file, entry);
                    next = std::max<int64_t>(next, start + static_cast<int64_t>(Consumed(reader.get())));
                }
                if (Stopped() || found >= 8)
                    break;
            }
            window.erase(0, window.size() - std::min(window.size(), SignatureLength - 1));
        }
        ::close(fd);
    }

    // Data that cannot be rewound: a plain file, a compressed stream, an
    // archive, or an archive that needs seeking, which is written out and read
    // from there. One reader tells most of them apart; the few it cannot read
    // as they come are read again from the start.
    // True when the data is plain: no archive or stream, nothing read from a file.
    bool MeasureData(CEntrySource& source, int level) {
        CRecordingSource recorded(source);
        const fs::path& self = source.File();
        // A 7-Zip archive is read from a file: no reader may take it in
        // memory first.
        const void* first = nullptr;
        recorded.Read(&first);
        if (IsSevenZip(recorded.Copy())) {
            Spill(recorded.Copy(), source, level);
            return false;
        }
        {
            CReplaySource replay(recorded.Copy(), recorded);
            ReadArchive probe = NewProbeReader();
            if (!Open(probe, replay))
                return false;
            struct archive_entry* entry = nullptr;
            int rc = archive_read_next_header(probe.get(), &entry);
            // Nothing at all, or an archive without entries (zeros read as
            // tar); decoded, those zeros are still counted below.
            if (rc == ARCHIVE_EOF && Decoders(probe.get()) == 0)
                return true;
            if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) {
                int decoders = Decoders(probe.get());
                if (archive_format(probe.get()) == ARCHIVE_FORMAT_RAW) {
                    if (decoders == 0)
                        return SpillWhatHoldsAnArchive(recorded, source, level);
                    recorded.StopRecording();
                    MeasureStream(probe.get(), recorded, level + decoders, self, true);
                    return false;
                }
                if (decoders == 0 && archive_format(probe.get()) != ARCHIVE_FORMAT_7ZIP) {
                    recorded.StopRecording();
                    MeasureEntries(probe.get(), level + 1, self, entry);
                    return false;
                }
            }
        }
        // A compressed archive (its stream is read to its end), or one that
        // could not be read as it came.
        {
            CReplaySource replay(recorded.Copy(), recorded);
            ReadArchive stream = NewStreamReader();
            if (!Open(stream, replay))
                return false;
            if (int decoders = Decoders(stream.get())) {
                recorded.StopRecording();
                MeasureStream(stream.get(), recorded, level + decoders, self, false);
                return false;
            }
        }
        if (IsSevenZip(recorded.Copy())) {
            Spill(recorded.Copy(), source, level);
            return false;
        }
        {
            CReplaySource replay(recorded.Copy(), recorded);
            ReadArchive packed = NewArchiveReader();
            if (archive_read_open(packed.get(), &replay, nullptr, ReadSource, nullptr) == ARCHIVE_OK) {
                recorded.StopRecording();
                MeasureEntries(packed.get(), level + 1, self);
                return false;
            }
        }
        return SpillWhatHoldsAnArchive(recorded, source, level);
    }

    // Opens a reader on data that cannot be rewound; false when it cannot
    // read it (too deep when the library gives up on its decoders).
    bool Open(ReadArchive& reader, CSource& source) {
        if (archive_read_open(reader.get(), &source, nullptr, ReadSource, nullptr) == ARCHIVE_OK)
            return true;
        if (TooManyDecoders(reader.get()))
            Stop(UnpackedSize::TooDeep, "the archive is nested too deeply to be scanned");
        return false;
    }

    // Plain data whose first bytes show an archive behind a prefix is read
    // from a file; true when it is plain.
    bool SpillWhatHoldsAnArchive(CRecordingSource& recorded, CEntrySource& source, int level) {
        if (!HasArchiveInside(recorded.Copy()))
            return true;
        Spill(recorded.Copy(), source, level);
        return false;
    }

    // A compressed stream read to its end: nothing may follow it.
    void MeasureStream(struct archive* stream, CRecordingSource& recorded, int level, const fs::path& self,
                       bool headerRead) {
        MeasureDecoded(stream, level, self, headerRead);
        if (Stopped())
            return;
        uint64_t consumed = Consumed(stream);
        recorded.Drain();
        if (recorded.Delivered() > consumed)
            Unreadable("data follows the end of a compressed stream");
    }

    // Measures the data as a file: the file it is being written to while
    // unpacking, else a temporary file, removed after.
    void Spill(const std::string& head, CEntrySource& source, int level) {
        if (!source.File().empty()) {
            if (source.Finish())
                MeasureFile(source.File(), level);
            return;
        }
        fs::path path = m.m_temporary / ("unpack" + std::to_string(++m.m_spills) + ".tmp");
        int fd = m.m_temporary.empty()
                     ? -1
                     : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return WriteFailed(m.m_temporary.empty() ? ENOENT : errno);
        uint64_t written = 0;
        bool ok = WriteAll(fd, head.data(), head.size(), written);
        int error = ok ? 0 : errno;
        const void* block = nullptr;
        la_ssize_t got = 0;
        while (ok && (got = source.Read(&block)) > 0)
            if (!(ok = WriteAll(fd, block, static_cast<size_t>(got), written)))
                error = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (written > m.m_peakTemporary)
            m.m_peakTemporary = written;
        // A read that failed is the caller's to report.
        if (error != 0)
            WriteFailed(error);
        else if (ok && got == 0)
            MeasureFile(path, level);
        ::unlink(path.c_str());
    }

    CUnpackMeter& m;
    double m_start;
    uint64_t m_startBytes, m_startEntries;
};

void CMeasure::MeasureFile(const fs::path& file, int level) {
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    if (ec)
        return;
    const fs::path container = m.m_written ? file : fs::path();
    {
        ReadArchive stream = NewStreamReader();
        if (archive_read_open_filename(stream.get(), file.c_str(), BlockSize) != ARCHIVE_OK) {
            if (TooManyDecoders(stream.get()))
                Stop(UnpackedSize::TooDeep, "the archive is nested too deeply to be scanned");
            return;
        }
        if (int decoders = Decoders(stream.get())) {
            MeasureDecoded(stream.get(), level + decoders, container, false);
            if (!Stopped() && Consumed(stream.get()) < size)
                Unreadable("data follows the end of a compressed stream");
            return;
        }
    }
    // A file can be read again, and from its end: a zip is then read
    // through its central directory, as scanners read it, whatever precedes it.
    ReadArchive packed = NewArchiveReader();
    if (archive_read_open_filename(packed.get(), file.c_str(), BlockSize) != ARCHIVE_OK) {
        if (!container.empty())
            MeasureEmbedded(file, level);
        return;
    }
    MeasureEntries(packed.get(), level + 1, container);
}

namespace {

// A walk makes and frees readers by the thousand, each with a few buffers of
// 64 KB and more. With glibc's defaults every free that leaves 128 KB at the
// top of the heap gives it back to the system, and every buffer of 128 KB or
// more is mapped and unmapped of its own: each time a TLB flush on every core
// the server's threads ran on, which on a busy machine costs many times the
// unpacking itself. Freed memory up to a few MB is kept for reuse instead
// (for the whole process: the setting is glibc's).
void KeepFreedMemoryForReuse() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_TRIM_THRESHOLD, 4 << 20);
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    });
}

} // namespace

CUnpackMeter::CUnpackMeter(const UnpackLimits& limits, fs::path temporaryFolder)
    : m_limits(limits), m_temporary(std::move(temporaryFolder)) {
    KeepFreedMemoryForReuse();
}

UnpackedSize CUnpackMeter::Measure(const fs::path& file) {
    if (m_state == UnpackedSize::Fits)
        CMeasure(*this).MeasureFile(file, 0);
    return m_state;
}

UnpackedSize CUnpackMeter::Unpack(const fs::path& file, std::vector<fs::path>& files) {
    files.clear();
    m_written = &files;
    UnpackedSize state = Measure(file);
    m_written = nullptr;
    return state;
}
