// All-or-nothing delivery of one recipient. Files a delivery writes (message
// files, queued copies, a queued message rewritten in place) are made under
// temporary names and handed to the delivery's commit, which the queue pass
// passes down, in a delivery context, to every call that writes. The pass
// records them in the status file together with the recipient's result and
// only then renames them into place, so a crash at any point neither loses
// nor repeats a delivery. A call outside any queue pass says so with
// DeliveryContext::Immediate() and publishes at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/accounts/quota.h"

class CDeliveryCommit {
  public:
    CDeliveryCommit() = default;
    ~CDeliveryCommit();
    CDeliveryCommit(CDeliveryCommit&& other) noexcept;
    CDeliveryCommit(const CDeliveryCommit&) = delete;
    CDeliveryCommit& operator=(const CDeliveryCommit&) = delete;

    // Final names, in publishing order; the temporary name of each is
    // TemporaryNameFor(final). Files are new names; replacements take the
    // place of a file of that name.
    const std::vector<std::filesystem::path>& Files() const { return m_files; }
    const std::vector<std::filesystem::path>& Replacements() const { return m_replacements; }
    void Stage(const std::vector<std::filesystem::path>& finals);
    void StageReplacements(const std::vector<std::filesystem::path>& finals);
    // Usage reserved for the files: kept when Publish renames them into
    // place, taken back when the commit is discarded, so that a discarded
    // commit and its retry count it once.
    void CountUsage(CUsageReservation&& reservation);
    // Takes over everything other holds: one record and one publish for both.
    void Join(CDeliveryCommit& other);
    // Removes the temporary files (the delivery did not succeed).
    void Discard();
    // Renames every file into place, keeping the usage reserved for them as
    // one step with the renames; false when a file could not be published. recorded: a record listing the
    // files was saved, which made their data durable; else they are synced first.
    bool Publish(bool recorded = true);

  private:
    std::vector<std::filesystem::path> m_files, m_replacements;
    std::vector<CUsageReservation> m_usage;
};

// What became of one delivery to one address: done, refused for good, to be
// tried again later, or held.
enum class DeliveryResult { Done, Failed, Deferred, Held };

// What the writes of one delivery need: the commit they join. Without one
// every write is published at once, which only a caller outside any queue
// pass may ask for, and says so: DeliveryContext::Immediate().
struct DeliveryContext {
    CDeliveryCommit* commit = nullptr;
    // A send the scheduler asked for: remote mail leaves though the server
    // is offline, without switching the whole server online.
    bool sendNow = false;
    // The message's sender logged in (or is the server itself): its mail is
    // not checked for spam. Anyone may write a local address as sender.
    bool authenticatedSender = false;
    // Called before the message is handed to a peer, when given: claims the
    // room to record the peer's answer; false (no room) defers the delivery
    // without sending, so that nothing is sent whose result cannot be kept.
    std::function<bool()> claimRecordRoom = {};
    // Told, when given, of a deferral for want of room: the disk of folder
    // has no room for the bytes the delivery needs there. The queue tries it
    // again as soon as there is, not after its whole retry interval.
    std::function<void(const std::filesystem::path& folder, std::uint64_t bytes)> noRoom = {};
    // Told, when given, that a remote delivery found every connection place
    // it may use taken (the place's name): it was not tried, and the message
    // waits for that place. Without it such a delivery is a deferral.
    std::function<void(const std::string& place)> placeBusy = {};
    static DeliveryContext Immediate() { return {}; }
};

// Hands written temporary files to the context's commit, or publishes them now.
bool PublishOrStage(const DeliveryContext& context, const std::vector<std::filesystem::path>& finals);
// The same for temporaries that replace their final file.
bool ReplaceOrStage(const DeliveryContext& context, const std::vector<std::filesystem::path>& finals);
// Of the final names, those whose temporary still waits to be renamed into
// place (replacing: over the final file of that name).
std::vector<std::filesystem::path> StillTemporary(const std::vector<std::filesystem::path>& finals,
                                                  bool replacing = false);
// Completes a recorded commit after a crash: renames what is still temporary.
bool CompleteCommit(const std::vector<std::filesystem::path>& finals);
bool CompleteReplacements(const std::vector<std::filesystem::path>& finals);
