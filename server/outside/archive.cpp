#include "server/outside/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "common/strutil.h"
#include "server/outside/archivereaders.h"

namespace fs = std::filesystem;

namespace {

// A relative name without "..", "." or empty components: the only names that
// may be joined to a destination.
bool IsSafeEntryName(std::string& name) {
    name = ReplaceChar(name, '\\', '/');
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    if (name.empty() || name[0] == '/' || (name.size() > 1 && name[1] == ':'))
        return false;
    for (const std::string& part : SplitString(name, "/")) {
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
    }
    return true;
}

// The archived mode, without set-id bits and never shutting the owner out; an
// archive that keeps no modes gives the usual ones.
mode_t ExtractedMode(mode_t type, mode_t archived) {
    mode_t perm = archived & 0777;
    if (type == AE_IFDIR)
        return perm == 0 ? 0755 : perm | 0700;
    return perm == 0 ? 0644 : perm | 0600;
}

ReadArchive OpenForReading(const fs::path& path) {
    ReadArchive reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 65536) != ARCHIVE_OK)
        reader.reset();
    return reader;
}

// Every entry of an open reader into destination.
bool ExtractFrom(const ReadArchive& reader, const fs::path& destination, int& extracted,
                 const ArchiveLimits& limits) {
    extracted = 0;
    std::error_code error;
    fs::path root = fs::weakly_canonical(destination, error);
    if (error || !fs::is_directory(root, error))
        return false;
    // Names are checked here and joined to the destination, so the absolute
    // result is ours; libarchive still refuses ".." and symlinked folders.
    // Files get the time of extraction: the stores reload only newer files.
    std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_disk_new(),
                                                                     archive_write_free);
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    uint64_t entries = 0, total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            return true;
        if (rc < ARCHIVE_WARN)
            return false;
        if (++entries > limits.maxEntries)
            return false;
        const char* rawName = archive_entry_pathname(entry);
        std::string name = rawName ? rawName : "";
        if (!IsSafeEntryName(name))
            return false;
        mode_t type = archive_entry_filetype(entry);
        // Links and devices have no place in a backup or an attachment.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
            continue;
        archive_entry_set_pathname(entry, (root / name).c_str());
        archive_entry_set_perm(entry, ExtractedMode(type, archive_entry_perm(entry)));
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return false;
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                total += size;
                if (total > limits.maxTotalBytes)
                    return false;
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    return false;
            }
            if (rc != ARCHIVE_EOF)
                return false;
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return false;
        ++extracted;
    }
}

bool Extract(const fs::path& path, const fs::path& destination, int& extracted, const ArchiveLimits& limits) {
    ReadArchive reader = OpenForReading(path);
    return reader && ExtractFrom(reader, destination, extracted, limits);
}

class CZipWriter {
  public:
    explicit CZipWriter(const fs::path& path) : m_archive(archive_write_new(), archive_write_free) {
        // Archives hold the secrets of the files they keep: the owner's alone.
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        m_ok = m_fd >= 0 && ::fchmod(m_fd, 0600) == 0 &&
               archive_write_set_format_zip(m_archive.get()) == ARCHIVE_OK &&
               archive_write_set_options(m_archive.get(), "zip:compression-level=9") == ARCHIVE_OK &&
               archive_write_open_fd(m_archive.get(), m_fd) == ARCHIVE_OK;
    }
    ~CZipWriter() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }

    void Add(const fs::path& file, const std::string& name) {
        std::error_code error;
        fs::file_status status = fs::symlink_status(file, error);
        if (error || !m_ok)
            return;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0)
            return;
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
        if (fs::is_directory(status)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), st.st_mode & 0777);
            m_ok = archive_write_header(m_archive.get(), entry.get()) == ARCHIVE_OK;
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                m_ok = false;
                return;
            }
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), st.st_mode & 0777);
            archive_entry_set_size(entry.get(), st.st_size);
            m_ok = archive_write_header(m_archive.get(), entry.get()) == ARCHIVE_OK;
            char buffer[65536];
            while (m_ok && in) {
                in.read(buffer, sizeof buffer);
                std::streamsize got = in.gcount();
                if (got > 0 && archive_write_data(m_archive.get(), buffer, static_cast<size_t>(got)) != got)
                    m_ok = false;
            }
            if (in.bad())
                m_ok = false;
        } else {
            return; // links and special files are not archived
        }
    }

    bool Close() {
        bool closed = archive_write_close(m_archive.get()) == ARCHIVE_OK;
        bool synced = m_fd >= 0 && ::fsync(m_fd) == 0;
        return m_ok && closed && synced;
    }

  private:
    std::unique_ptr<struct archive, int (*)(struct archive*)> m_archive;
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

bool CZipDll::LoadZip() {
    return m_zip = true;
}
bool CZipDll::LoadUnzip() {
    return m_unzip = true;
}

bool CZipDll::Zip(const fs::path& archivePath, const fs::path& baseFolder,
                  const std::vector<std::string>& specs) {
    if (!m_zip)
        return false;
    bool written = false;
    {
        CZipWriter writer(archivePath);
        for (std::string spec : specs) {
            // An entry that names nothing is left out; only a tree
            // that cannot be read whole fails the archive.
            std::error_code missing;
            spec = ReplaceChar(spec, '\\', '/');
            std::string folder;
            if (spec == "*.*" || spec == "*") {
                folder = "";
            } else if (spec.ends_with("/*.*") || spec.ends_with("/*")) {
                folder = spec.substr(0, spec.rfind('/'));
            } else {
                if (IsSafeEntryName(spec) && fs::exists(fs::symlink_status(baseFolder / spec, missing)))
                    writer.Add(baseFolder / spec, spec);
                continue;
            }
            if (!folder.empty() && !IsSafeEntryName(folder))
                continue;
            fs::path top = folder.empty() ? baseFolder : baseFolder / folder;
            if (!fs::is_directory(fs::symlink_status(top, missing)))
                continue;
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it);
                 it.increment(error)) {
                std::string name = fs::relative(it->path(), baseFolder, error).generic_string();
                writer.Add(it->path(), name);
            }
            if (error)
                writer.Fail(); // the tree was not read whole
        }
        written = writer.Close();
    }
    if (!written) {
        std::error_code error;
        fs::remove(archivePath, error);
    }
    return written;
}

bool CZipDll::Unzip(const fs::path& archivePath, const fs::path& destination, int* result,
                    const ArchiveLimits& limits) {
    if (!m_unzip)
        return false;
    int extracted = 0;
    bool ok = Extract(archivePath, destination, extracted, limits);
    if (result)
        *result = extracted;
    return ok;
}
