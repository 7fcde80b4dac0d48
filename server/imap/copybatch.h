// The copies one COPY makes in its target folder. A copy is a second link
// of the message's file where the store allows it: message files never
// change once written, and their data has been on disk since they were
// stored, so a copy costs a name. Otherwise (another file system, one
// without links) the data is copied, and the copies' data is synced in
// batches rather than one file after another.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/mailstore/mailboxwriter.h"

class CCopyBatch {
  public:
    enum class Result { Made, Gone, Failed };

    explicit CCopyBatch(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    // Removes every copy unless Keep() was called.
    ~CCopyBatch();
    CCopyBatch(const CCopyBatch&) = delete;
    CCopyBatch& operator=(const CCopyBatch&) = delete;

    // Makes a copy of the message file under a hidden temporary name of the
    // folder: a link of it by its name (no open), else a copy of its data.
    // Gone: no file has that name (any more).
    Result CopyFile(const std::filesystem::path& file);
    // The data of the copies that are not links on disk.
    bool SyncData();
    // Gives the k-th copy the first free name the namer gives (a name that
    // carries no served sizes gets those counted while its data was
    // copied). The caller syncs the folder once for all of them.
    bool Publish(size_t k, const MessageNamer& namer);
    void Keep() { m_kept = true; }
    // Why the first step that failed did (an errno value, 0 when unknown).
    int Error() const { return m_error; }

    size_t Size() const { return m_made.size(); }
    // Whether the k-th copy is a link of its message.
    bool Linked(size_t k) const { return m_made[k].written.empty(); }
    const std::filesystem::path& Published(size_t k) const { return m_made[k].published; }

  private:
    // A copy of the data of the open message file.
    Result CopyData(int source);

    struct Made {
        std::filesystem::path temp;
        std::filesystem::path published;
        // The name a copy of the data was written for (with the sizes
        // counted); empty for a link.
        std::string written;
    };
    std::filesystem::path m_folder;
    std::vector<Made> m_made;
    bool m_linking = true;
    bool m_kept = false;
    int m_error = 0;
};
