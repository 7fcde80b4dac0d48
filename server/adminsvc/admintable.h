// Generic editing of a configuration store through admin requests: sections
// and tables of "item" records, whose wire names are the element names of the
// file. The request's fields are every child of "protocol" but "command" and
// "cryptkey".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/configfile.h"
#include "common/xmldoc.h"

class CAdminTable {
  public:
    // store may be null: every operation then answers "The database handle is empty!".
    CAdminTable(CConfigFile* store, CXmlDoc* request, CXmlDoc* reply);

    void SetResult(std::string_view text);
    bool Save();

    // Positions the store document on the element of path ("a|b"); with a
    // key, on the element of that level whose key child equals value.
    bool FindBindPath(std::string_view path, std::string_view keyName = {}, std::string_view keyValue = {});

    bool GetSection(std::string_view section);
    bool SaveSection(std::string_view section);
    bool ReplaceSection(std::string_view section);
    bool EnsureSection(std::string_view section);

    bool AddRecord(std::string_view table, std::string_view keyNames);
    bool DeleteRecord(std::string_view table, std::string_view keyName);
    bool ModifyRecord(std::string_view table, std::string_view keyName);
    // Without a key name: every record of the table.
    bool GetRecord(std::string_view table, std::string_view keyName = {});

  private:
    struct Field {
        std::string name;
        std::string data; // "" for a field holding elements
        std::string markup;
    };
    bool Ready(bool withRequest);
    std::vector<Field> RequestFields();
    bool FindRecord(std::string_view table, const std::vector<std::pair<std::string, std::string>>& keys);
    // Copies the children of the current level (and one level below) under protocol.
    void CopyLevelToReply();

    CConfigFile* m_store;
    CXmlDoc* m_doc;
    CXmlDoc* m_request;
    CXmlDoc* m_reply;
};
