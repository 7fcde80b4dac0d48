#include "server/scheduler/syspop3config.h"

#include "common/configkeys.h"

namespace {

constexpr const char* NewFileText = "<database>\r\n<pop3uidl>\r\n</pop3uidl>\r\n</database>\r\n";

} // namespace

CSysPop3Config::CSysPop3Config() : CConfigFile("syspop3.cfg") {
    Load(false);
}

bool CSysPop3Config::GetCollectedIds(const std::string& user, const std::string& host,
                                     std::vector<CollectedId>& ids) {
    ids.clear();
    if (FindCollectorItem(m_doc, "pop3uidl", user, host)) {
        ReadCollectedIds(m_doc, ids);
        return true;
    }
    // The take-over changes both files: hold this file's lock from a fresh
    // copy to the save, so a run of another account cannot slip in between.
    CConfigEdit edit(GetPath());
    Load(true);
    if (FindCollectorItem(m_doc, "pop3uidl", user, host)) {
        ReadCollectedIds(m_doc, ids);
        return true;
    }
    if (!HasDatabase(m_doc) || !FindConfigPath(m_doc, {"pop3uidl"}))
        m_doc.SetDoc(NewFileText);

    CGatewayConfig gateway;
    if (!gateway.GetLegacyCollectedIds(user, host, ids))
        return false;

    FindConfigPath(m_doc, {"pop3uidl"});
    m_doc.AddChildElem("item");
    m_doc.IntoElem();
    m_doc.AddChildElem("username", user);
    m_doc.AddChildElem("host", host);
    ReplaceCollectedIds(m_doc, ids);
    m_doc.OutOfElem();
    // The ids are written here before they leave gateway.cfg, so a crash
    // in between leaves them in both files, never in neither.
    if (Save())
        gateway.SetLegacyCollectedIds(user, host, {});
    return true;
}

bool CSysPop3Config::SetCollectedIds(const std::string& user, const std::string& host,
                                     const std::vector<CollectedId>& ids) {
    CConfigEdit edit(GetPath());
    Load(true);
    if (!FindCollectorItem(m_doc, "pop3uidl", user, host))
        return false;
    if (ReplaceCollectedIds(m_doc, ids))
        Save();
    return true;
}

bool CSysPop3Config::ChangeEveryItem(const std::function<bool(std::vector<CollectedId>& ids)>& change) {
    CConfigEdit edit(GetPath());
    Load(true);
    if (!FindConfigPath(m_doc, {"pop3uidl"}))
        return true;
    m_doc.IntoElem();
    bool changed = false;
    while (m_doc.FindElem("item")) {
        std::vector<CollectedId> ids;
        ReadCollectedIds(m_doc, ids);
        if (change(ids))
            changed = ReplaceCollectedIds(m_doc, ids) || changed;
    }
    return !changed || Save();
}
