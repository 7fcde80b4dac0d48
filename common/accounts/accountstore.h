// What the account stores (domain.cfg, userauth.cfg, adminuser.cfg,
// mailgroup.cfg) share: the file's path, the store's own copy of the parsed
// file, and the load and save through the process-wide shared copy.
#pragma once

#include <filesystem>

#include "common/configfile.h"
#include "common/xmldoc.h"

class CAccountStore {
  public:
    virtual ~CAccountStore() = default;

    bool Load(bool force = false);
    bool Save();
    bool WasReloaded() const { return m_reloaded; }
    CXmlDoc* GetDoc() { return &m_doc; }

  protected:
    explicit CAccountStore(std::filesystem::path path, CSharedConfigFile::ForcedStamp forcedStamp =
                                                           CSharedConfigFile::ForcedStamp::FromFile)
        : m_path(std::move(path)), m_forcedStamp(forcedStamp) {}

    std::filesystem::path m_path;
    CXmlDoc m_doc;
    bool m_reloaded = false;

  private:
    CSharedConfigFile::ForcedStamp m_forcedStamp;
};
