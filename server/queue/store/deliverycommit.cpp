#include "server/queue/store/deliverycommit.h"

#include <unistd.h>

#include "server/queue/store/queuefiles.h"

namespace fs = std::filesystem;

namespace {
thread_local CDeliveryCommit* CurrentCommit = nullptr;
}

CDeliveryCommit::CDeliveryCommit() : m_previous(CurrentCommit) {
    CurrentCommit = this;
}

CDeliveryCommit::~CDeliveryCommit() {
    Discard();
    CurrentCommit = m_previous;
}

void CDeliveryCommit::Discard() {
    for (const auto& final : m_files)
        ::unlink(TemporaryNameFor(final).c_str());
    m_files.clear();
}

bool CDeliveryCommit::Publish() {
    // The record that lists the files was synced after they were written.
    bool ok = PublishFiles(m_files, true);
    m_files.clear();
    return ok;
}

bool HasCurrentCommit() {
    return CurrentCommit != nullptr;
}

bool PublishOrStage(const std::vector<fs::path>& finals) {
    if (CurrentCommit) {
        CurrentCommit->m_files.insert(CurrentCommit->m_files.end(), finals.begin(), finals.end());
        return true;
    }
    return PublishFiles(finals);
}

bool CompleteCommit(const std::vector<fs::path>& finals) {
    std::vector<fs::path> pending;
    for (const auto& final : finals)
        if (::access(TemporaryNameFor(final).c_str(), F_OK) == 0)
            pending.push_back(final);
    return PublishFiles(pending);
}
