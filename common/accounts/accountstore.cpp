#include "common/accounts/accountstore.h"

bool CAccountStore::Load(bool force) {
    return CSharedConfigFile::Get(m_path).Load(m_doc, force, m_reloaded, m_forcedStamp);
}

bool CAccountStore::Save() {
    return CSharedConfigFile::Get(m_path).Save(m_doc);
}
