// The SMS queue: one small XML file per waiting short message in the "vexo"
// folder of the mail queue. The file's name is its queue id,
// "time.random.thread". Writers only ever create new files; the queue pass
// reads, marks and removes them; the admin service lists and deletes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/xmldoc.h"

// Widths of the stored texts. A reader cuts longer values to them; the
// writer refuses longer values instead, so nothing is ever sent cut.
constexpr size_t VexoIdWidth = 128;
constexpr size_t VexoSenderWidth = 128;
constexpr size_t VexoSendToWidth = 128;
constexpr size_t VexoContentWidth = 512;

// Marks a content that holds base64 of UTF-16LE text.
constexpr std::string_view VexoUcs2Marker = "{UCS2}";

// One queue file in memory. Times are seconds since 1970.
struct VexoQueueStatus {
    std::string queueid;
    std::int64_t createtime = 0;
    std::int64_t retrytime = 0;
    std::string sender;
    int flag = 0;  // 0 new, 2 taken by an attempt, 1 last attempt failed
    int times = 0; // failed attempts
    std::string sendto;
    std::string content;
};

// The "vexo" folder of the queue root the server runs with.
std::filesystem::path VexoQueueFolder();

// Whether text is a queue id of the form this queue writes: three runs of
// decimal digits joined by '.', at most VexoIdWidth characters. Ids from
// requests are checked with it before they come near a path.
bool IsVexoQueueId(std::string_view text);

// One queue file being worked on.
class CVexoQueueFile {
  public:
    explicit CVexoQueueFile(std::filesystem::path path) : m_path(std::move(path)) {}
    virtual ~CVexoQueueFile() = default;

    // False for a missing, empty or malformed file.
    bool Load();
    // Writes the document back atomically; false for an empty document.
    bool Save();
    // Fills the record with the values as stored, and marks the document as
    // taken (flag 2, retrytime now) for a following Save. False only when
    // there is no database element.
    bool ReadStatus(VexoQueueStatus& status, std::int64_t now);
    // A failed attempt: flag 1 and times one more (in the record too), saved.
    bool MarkRetry(VexoQueueStatus& status);

    const std::filesystem::path& GetPath() const { return m_path; }
    CXmlDoc& GetDoc() { return m_doc; }

  private:
    std::filesystem::path m_path;
    CXmlDoc m_doc;
};

// The text of a new queue file: createtime and retrytime = now, flag 0,
// times 0. Every value is escaped, so no value can change the markup.
std::string FormatVexoQueueFile(std::int64_t now, std::string_view sender, std::string_view sendTo,
                                std::string_view content);

// Writes a new queue file into folder under a fresh id and returns the id;
// "" when a value is over its width or the file could not be written. The
// file appears whole or not at all, and no existing file is ever replaced.
std::string WriteVexoQueueFile(const std::filesystem::path& folder, std::string_view sender,
                               std::string_view sendTo, std::string_view content);

// Queues message (text in the ANSI code page) as a "{UCS2}" content in the
// server's queue folder. True when the file was written.
bool StoreSmsInQueue(std::string_view sender, std::string_view sendTo, std::string_view message);

// The "{UCS2}" content of a text in the ANSI code page.
std::string EncodeUcs2Content(std::string_view message);

// Most entries a listing returns before it reports itself cut short.
constexpr size_t VexoListLimit = 302;

// Lists the queue (id = file name; content and times not read). Unreadable
// and malformed files are left out. True when the listing was cut short at
// VexoListLimit entries.
bool ListVexoQueue(std::vector<VexoQueueStatus>& out);
bool ListVexoQueue(const std::filesystem::path& folder, std::vector<VexoQueueStatus>& out);

// Removes the entry of that id, or with an empty id every file of the queue
// (subfolders are emptied, not removed). An id that is not a queue id
// (IsVexoQueueId) removes nothing; the result then is false. A missing file
// is no error.
bool DeleteVexoQueueMessage(std::string_view id);
bool DeleteVexoQueueMessage(const std::filesystem::path& folder, std::string_view id);

// Removes every file below folder, subfolders included; folders stay.
// Symbolic links are removed, never followed.
bool DeleteFolderFiles(const std::filesystem::path& folder);
