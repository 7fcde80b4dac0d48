// The status file of a queued message: envelope, flag and the state of every
// recipient, and the class through which a queue pass reads and updates it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/xmldoc.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/recordreserve.h"

// Values of the status flag.
enum QueueFlag {
    QueueFlagNew = 0,
    QueueFlagRetry = 1,
    QueueFlagInProgress = 2,
    QueueFlagHeld = 3,
    QueueFlagSigned = 4
};

// The state of one recipient of a queued message, kept in the status file
// as these numbers.
enum class RecipientState : int32_t {
    Pending = 0,
    Done = 1,
    Failed = 2,
    Held = 3,
    Signed = 4,
    Deferred = -1,
};

// The null sender as the queue holds it.
inline constexpr const char* NullSender = "#@[]";

struct QueueStatus {
    std::string queueid; // 128
    uint32_t createtime = 0;
    uint32_t retrytime = 0;
    uint32_t mailsize = 0;
    std::string mailfrom; // 128, completed with the primary domain
    uint32_t authed = 0;
    std::string authuser; // 128, completed like mailfrom
    int32_t flag = 0;
};

struct QueueRecipient {
    std::string rcptto; // 128
    int32_t type = 0;   // 0 local, 1 remote
    RecipientState result = RecipientState::Pending;
    std::string info; // 256
    // Files a finished delivery has written under temporary names and that
    // are to be renamed into place; recorded before the renames so that a
    // crash in between completes them instead of delivering again.
    std::vector<std::string> commits;
    // Files written under temporary names that replace the message's own
    // files (a conversion), recorded the same way.
    std::vector<std::string> replacements;
};

// The text of a new status file (the local recipients first, then the remote
// ones, each group in the given order; an address given twice in any letter
// case is written once).
struct QueueEnvelope {
    std::string mailFrom; // empty for the null sender
    bool authenticated = false;
    std::string authUser;
    bool withAuthLine = true;
    std::vector<std::string> recipients;
};
// intake, when given, is the new message's IntakeCheck.
std::string FormatStatusFile(const std::string& queueId, uint32_t createTime, uint64_t size,
                             const QueueEnvelope& envelope, const std::vector<bool>& isLocal,
                             const std::string& intake = {});

// A new message's status file is put in place before one shared sync of all
// three files: a crash during that sync can leave a status file whose header
// or msg never reached the disk whole. Its first record carries the sizes and
// digests of both ("" when they cannot be read), which start-up compares; the
// next rewrite of the status file, made after that sync, drops them.
std::string IntakeCheck(const std::filesystem::path& header, const std::filesystem::path& msg);
// The status text's intake check, "" when it has none (a message past its
// first record, or from a writer that synced before the rename).
std::string ReadIntakeCheck(const std::string& statusText);
// Whether a status text is what a crash during that sync can leave of a new
// record: nothing, NUL bytes where its data never reached the disk, or the
// start of a record cut before its end (perhaps followed by NUL bytes). Every
// record that was synced, and every rewrite, ends with "</database>".
bool IsCutOffStatusText(const std::string& statusText);

class CQueueStatusFile {
  public:
    explicit CQueueStatusFile(std::filesystem::path path);
    virtual ~CQueueStatusFile() = default;

    bool Load();
    // Writes the document back durably; false when it is empty or the write failed.
    // Written aside and renamed into place once it and the files of
    // alsoDurable (the written files the record names) are on disk; into
    // room, when it holds room claimed for this record.
    bool Save(std::vector<std::filesystem::path> alsoDurable = {}, CRecordRoom* room = nullptr);
    // The same save into the room kept in reserve (recordreserve.h), for a
    // record that must not be lost when the ordinary save found no room.
    bool SaveInReserve();
    // Fills the record and, in the document only, stamps retrytime and flag 2.
    bool ReadStatus(QueueStatus& out);
    bool ReadRecipients(std::vector<QueueRecipient>& out);
    // Writes retrytime, the flag and every recipient's result, info and
    // pending commits (the n-th entry of the file from the n-th record), then
    // saves (into room, when given and held); false when the save failed.
    bool UpdateRecipients(const QueueStatus& status, const std::vector<QueueRecipient>& recipients,
                          CRecordRoom* room = nullptr);
    // The same, with the files of a commit not yet published listed on the
    // first recipient's entry (beside those it lists already): the record
    // that start-up completes.
    bool RecordCommit(const QueueStatus& status, std::vector<QueueRecipient>& recipients,
                      const CDeliveryCommit& commit);

    const std::filesystem::path& GetPath() const { return m_path; }
    CXmlDoc& GetDoc() { return m_doc; }

  private:
    bool WriteAndRename(int fd, const std::filesystem::path& temp,
                        std::vector<std::filesystem::path> alsoDurable);

    std::filesystem::path m_path;
    CXmlDoc m_doc;
};
