// All-or-nothing delivery of one recipient. Files a delivery writes (message
// files, queued copies) are made under temporary names and handed to the
// thread's current commit. The queue pass records them in the status file
// together with the recipient's result and only then renames them into place,
// so a crash at any point neither loses nor repeats a delivery. Without a
// current commit (a call outside a queue pass) files are published at once.
#pragma once

#include <filesystem>
#include <vector>

class CDeliveryCommit {
  public:
    // Makes this the thread's current commit until destroyed.
    CDeliveryCommit();
    ~CDeliveryCommit();
    CDeliveryCommit(const CDeliveryCommit&) = delete;
    CDeliveryCommit& operator=(const CDeliveryCommit&) = delete;

    // Final names, in publishing order; the temporary name of each is
    // TemporaryNameFor(final).
    const std::vector<std::filesystem::path>& Files() const { return m_files; }
    // Removes the temporary files (the delivery did not succeed).
    void Discard();
    // Renames every file into place; false when one could not be published.
    bool Publish();
    void Clear() { m_files.clear(); }

  private:
    friend bool PublishOrStage(const std::vector<std::filesystem::path>& finals);
    std::vector<std::filesystem::path> m_files;
    CDeliveryCommit* m_previous = nullptr;
};

// Whether this thread delivers inside a commit now.
bool HasCurrentCommit();
// Hands written temporary files to the current commit, or publishes them now.
bool PublishOrStage(const std::vector<std::filesystem::path>& finals);
// Completes a recorded commit after a crash: renames what is still temporary.
bool CompleteCommit(const std::vector<std::filesystem::path>& finals);
