#pragma once
// XmlParse of the Tobrel module: one XML document per object with the
// navigation and editing methods of CXmlDoc, the server's configuration files
// read and written under their locks, text codecs, certificate creation and
// the NT logon check. Methods give 1 or 0, or a text.

#include <string>
#include <vector>

#include "common/dispatch/classregistry.h"
#include "common/dispatch/dispatchobject.h"
#include "common/xmldoc.h"

class CXmlParse : public CDispatchObject {
  public:
    const std::vector<DispMethod>& Methods() const override;
    const char* ModuleName() const override { return "Tobrel"; }

    CXmlDoc& Doc() { return m_doc; }

    // Configuration files of the program folder, by bare name.
    bool ReadDB(const std::string& fileName);
    bool WriteDB(const std::string& fileName);

    bool NTAuthenticate(const std::string& domain, const std::string& user, const std::string& password);

  private:
    CXmlDoc m_doc;
};

const DispModuleInfo& TobrelModule();

// The configuration file of the program folder that a bare name names (any
// letter case), or "" when the name is not one of them.
std::string KnownConfigFile(const std::string& name);
