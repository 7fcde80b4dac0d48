#include "server/queue/deliverycommit.h"

#include <unistd.h>

#include "server/queue/queuefiles.h"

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
    bool ok = true;
    for (const auto& final : m_files)
        if (!PublishFile(TemporaryNameFor(final), final))
            ok = false;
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
    bool ok = true;
    for (const auto& final : finals)
        if (!PublishFile(TemporaryNameFor(final), final))
            ok = false;
    return ok;
}

bool CompleteCommit(const std::vector<fs::path>& finals) {
    bool ok = true;
    for (const auto& final : finals) {
        fs::path temp = TemporaryNameFor(final);
        if (::access(temp.c_str(), F_OK) == 0 && !PublishFile(temp, final))
            ok = false;
    }
    return ok;
}
