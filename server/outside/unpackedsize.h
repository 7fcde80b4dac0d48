// How far the files of one message grow when a virus scanner takes them
// apart: every archive entry and every decompressed stream, at every level of
// nesting, read through libarchive without keeping anything, except a nested
// archive that can only be read with seeking, which goes to a temporary file.
// The same walk can also write out what it reads, at every level, for a
// scanner that cannot open some archives itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// WriteFailed: a file of ours could not be written (no space, no inodes):
// nothing is known about the archive, and a later try may succeed.
enum class UnpackedSize { Fits, TooLarge, TooDeep, Unreadable, TooSlow, WriteFailed };

struct UnpackLimits {
    uint64_t fileBytes = 0;  // one file unpacked: an entry or a decompressed stream
    uint64_t totalBytes = 0; // unpacked at all levels, over all files measured
    uint64_t entries = 0;    // archive entries at all levels, over all files measured
    int depth = 0;           // archives and compressed streams inside one another
    // Processor time for one file, in line with the work it holds: a start,
    // more for each MB unpacked and each entry read, never past the ceiling.
    double seconds = 0;
    double secondsPerMegabyte = 0;
    double secondsPerEntry = 0;
    double maxSeconds = 0;
};

// One meter per message: its totals run over every file it measures.
class CUnpackMeter {
  public:
    // Files that need seeking are unpacked into temporaryFolder.
    CUnpackMeter(const UnpackLimits& limits, std::filesystem::path temporaryFolder);

    // Fits when the file is no archive or compressed stream, or when it can
    // be read to its end within the limits. Unreadable when an archive or
    // stream it recognises cannot be read to its end: an unknown method, a
    // read error, data after the end of a compressed stream. Entries that are
    // encrypted are left to the scanner. Once a file does not fit, every
    // later one does not fit either.
    UnpackedSize Measure(const std::filesystem::path& file);
    // Measures the file as Measure does and writes out what it holds: the
    // entries of an archive, or the data of a compressed stream, into a folder
    // beside it named after it ("report.zip" into "report_zip", "app.log.gz"
    // into "app.log_gz" as "app.log"), and so on for every archive or stream
    // among them. files gets every file written.
    UnpackedSize Unpack(const std::filesystem::path& file, std::vector<std::filesystem::path>& files);
    // Why the last file did not fit, for the queue log.
    const std::string& Reason() const { return m_reason; }

    // The largest temporary file written so far.
    uint64_t PeakTemporaryBytes() const { return m_peakTemporary; }

  private:
    friend class CMeasure;
    UnpackLimits m_limits;
    std::filesystem::path m_temporary;
    uint64_t m_used = 0, m_entries = 0, m_peakTemporary = 0;
    int m_spills = 0;
    std::vector<std::filesystem::path>* m_written = nullptr; // while unpacking
    UnpackedSize m_state = UnpackedSize::Fits;
    std::string m_reason;
};
