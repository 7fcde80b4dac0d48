#include "server/queue/store/deliverycommit.h"

#include <unistd.h>

#include <cstdio>
#include <functional>

#include "common/accounts/quota.h"
#include "server/foundation/logging.h"
#include "server/queue/store/groupcommit.h"
#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

namespace {
// Renames each written temporary over its final file, made durable like
// PublishFiles.
bool ReplaceFiles(const std::vector<fs::path>& finals, bool dataSynced) {
    if (finals.empty())
        return true;
    std::vector<fs::path> temporaries, folders;
    for (const auto& final : finals) {
        temporaries.push_back(TemporaryNameFor(final));
        folders.push_back(final.parent_path());
    }
    if (!dataSynced && !SyncFilesShared(temporaries))
        return false;
    bool ok = true;
    for (const auto& final : finals)
        if (!RenameIntoPlace(TemporaryNameFor(final), final, true)) {
            ok = false;
            break;
        }
    return SyncShared(folders) && ok;
}

} // namespace

std::vector<fs::path> StillTemporary(const std::vector<fs::path>& finals, bool replacing) {
    // A new file's final name that is taken can never be published to: no
    // pass waits for it. A replacement's final is there by nature.
    std::vector<fs::path> pending;
    for (const auto& final : finals)
        if (::access(TemporaryNameFor(final).c_str(), F_OK) == 0 &&
            (replacing || ::access(final.c_str(), F_OK) != 0))
            pending.push_back(final);
    return pending;
}

CDeliveryCommit::~CDeliveryCommit() {
    Discard();
}

CDeliveryCommit::CDeliveryCommit(CDeliveryCommit&& other) noexcept
    : m_files(std::move(other.m_files)), m_replacements(std::move(other.m_replacements)),
      m_usage(std::move(other.m_usage)) {
    other.m_files.clear();
    other.m_replacements.clear();
    other.m_usage.clear();
}

void CDeliveryCommit::Stage(const std::vector<fs::path>& finals) {
    m_files.insert(m_files.end(), finals.begin(), finals.end());
}

void CDeliveryCommit::StageReplacements(const std::vector<fs::path>& finals) {
    m_replacements.insert(m_replacements.end(), finals.begin(), finals.end());
}

void CDeliveryCommit::CountUsage(CUsageReservation&& reservation) {
    m_usage.push_back(std::move(reservation));
}

void CDeliveryCommit::Join(CDeliveryCommit& other) {
    m_files.insert(m_files.end(), other.m_files.begin(), other.m_files.end());
    m_replacements.insert(m_replacements.end(), other.m_replacements.begin(), other.m_replacements.end());
    for (auto& usage : other.m_usage)
        m_usage.push_back(std::move(usage));
    other.m_files.clear();
    other.m_replacements.clear();
    other.m_usage.clear();
}

void CDeliveryCommit::Discard() {
    for (const auto& final : m_files)
        ::unlink(TemporaryNameFor(final).c_str());
    for (const auto& final : m_replacements)
        ::unlink(TemporaryNameFor(final).c_str());
    m_files.clear();
    m_replacements.clear();
    m_usage.clear();
}

bool CDeliveryCommit::Publish(bool recorded) {
    // The renames under the usage files' locks: a recount sees each file
    // either reserved or in its folder, never both or neither. A file that
    // could not be renamed is still recorded, for the start-up to complete,
    // so its usage stays. Usage whose files never got that far (their data
    // could not be synced) is taken back with m_usage.
    bool ok = PublishFiles(m_files, recorded, [&](const std::function<bool()>& renames) {
        bool renamed = false;
        KeepUsage(m_usage, [&] {
            renamed = renames();
            return true;
        });
        return renamed;
    });
    ok = ReplaceFiles(m_replacements, recorded) && ok;
    m_files.clear();
    m_replacements.clear();
    m_usage.clear();
    return ok;
}

bool PublishOrStage(const DeliveryContext& context, const std::vector<fs::path>& finals) {
    if (context.commit) {
        context.commit->Stage(finals);
        return true;
    }
    return PublishFiles(finals);
}

bool ReplaceOrStage(const DeliveryContext& context, const std::vector<fs::path>& finals) {
    if (context.commit) {
        context.commit->StageReplacements(finals);
        return true;
    }
    if (ReplaceFiles(finals, false))
        return true;
    for (const auto& final : finals)
        ::unlink(TemporaryNameFor(final).c_str());
    return false;
}

bool CompleteCommit(const std::vector<fs::path>& finals) {
    return PublishFiles(StillTemporary(finals));
}

bool CompleteReplacements(const std::vector<fs::path>& finals) {
    return ReplaceFiles(StillTemporary(finals, true), false);
}
