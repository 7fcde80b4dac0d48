// The virus check of queued messages: each part written into a fresh part
// folder under the queue's temp folder, archives unpacked there, and the
// folder judged by the configured scanner back-end.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/systemconfig.h"
#include "server/outside/unpackedsize.h"
#include "server/queue/content/mimeparts.h"
#include "server/queue/content/virusscanner.h"
#include "server/queue/store/deliverycommit.h"
#include "server/queue/store/queuestatus.h"

// ScanVirus when a virus was reported (logged and warned: the message is to
// be dropped), ScanFailed when no scan could be made (logged, the postmaster
// told which message: it waits for a later pass), ScanClean otherwise. A
// command-line scan runs out of time at until (0: no such time) at the latest.
int CheckMessageForVirus(const DeliveryContext& context, const AntiVirusSettings& settings,
                         const std::string& bounceAddress, const std::string& queueId,
                         const std::string& sender, const std::vector<QueueRecipient>& recipients,
                         const std::filesystem::path& header, const std::filesystem::path& body,
                         std::time_t until = 0);

// What a message's files may grow to when unpacked and still be scanned
// whole: the scanners' default limits.
const UnpackLimits& ScannerUnpackLimits();

// The files a scan is handed for a plain message: its leaves, the whole
// message, the files uuencoded in them and the header decoded. False when
// the message is nested too deeply to be taken apart.
bool CollectScanFiles(const std::string& text, std::vector<MimeLeaf>& files);

// Writes the part folder, runs the back-end, removes the folder. A
// command-line scanner is given the time ScanAllowance grants for what it is
// handed, after timeOuts earlier scans of the message ran out of time (and
// then scans in the lane for those). With quote, a command-line scan that
// finds a virus also judges the header fields a notice quotes (see
// CQuotedHeader): quote receives them all when its report names the header
// file without a finding; else it stays empty.
int ScanMessageParts(const std::filesystem::path& header, const std::filesystem::path& body,
                     const AntiVirusSettings& settings, std::string& logText, std::string& report,
                     int timeOuts = 0, std::optional<std::string>* quote = nullptr, std::time_t until = 0);

// The text a recipient of a message held for the virus check carries until
// the message is through its first pass.
extern const char* const HeldForScanInfo;

// Each refresh of the settings tells whether scanning is on; the moment it
// goes off is kept while the server runs. A message created by then was
// accepted for a scan: the first pass that lets it go unscanned logs it.
void NoteScanningSwitch(bool wasOn, bool isOn);
void NoteUnscannedDelivery(const QueueStatus& status);

// The messages accepted for the virus check of these settings (neither the
// server's own notices nor over its size limit) that go out unscanned now
// that it is off: those not through their first pass yet, and those let go
// since it went off. held counts those of them that wait because their
// check could not be made.
struct UnscannedMessages {
    size_t waiting = 0;
    size_t held = 0;
};
UnscannedMessages MessagesNotYetScanned(const AntiVirusSettings& settings);

// The header a notice quotes of a message not known to be clean: the fields
// by which a postmaster finds it (From, To, Subject, Date, Message-ID), less
// any in which the scanner finds something, each scanned as written and
// decoded (in one start of the scanner, and each in one of its own only
// where its report cannot tell); a file in a work folder kept while this
// object lives. Path() names
// no readable file when none could be written, so nothing is quoted.
class CWorkFolder;
class CQuotedHeader {
  public:
    CQuotedHeader(const AntiVirusSettings& settings, const std::filesystem::path& header);
    // The quote a scan already judged.
    explicit CQuotedHeader(const std::string& quote);
    ~CQuotedHeader();
    CQuotedHeader(const CQuotedHeader&) = delete;
    CQuotedHeader& operator=(const CQuotedHeader&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::unique_ptr<CWorkFolder> m_folder;
    std::filesystem::path m_path;
};

// Why the scanner these settings name cannot pass the built-in test message
// without its virus, in the words of the queue log; empty when it passes it.
// seconds, when given, receives how long the scan of it took.
std::string CleanSampleProblem(const AntiVirusSettings& settings, double* seconds = nullptr);

// 0 when the configured scanner catches the built-in test virus and passes
// the same message without it, -1 otherwise; reason then tells why, when
// the administrator can mend it.
int SendVirusTestMail(std::string* reason = nullptr);
