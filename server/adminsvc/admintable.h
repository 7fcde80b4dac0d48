// Generic editing of a configuration store through admin requests: sections
// and tables of "item" records, whose wire names are the element names of the
// file. The request's fields are every child of "protocol" but "command" and
// "cryptkey".
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/configfile.h"
#include "common/xmldoc.h"

// The fields of a stored record, in file order.
using TableFields = std::vector<std::pair<std::string, std::string>>;
// The first item of database/<table> whose key child equals value (exactly),
// read fresh from the file; false when there is none.
bool ReadTableRecord(CConfigFile& store, std::string_view table, std::string_view key, std::string_view value,
                     TableFields& fields);
// The text of the first field of this name, "" when none.
std::string TableField(const TableFields& fields, std::string_view name);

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
    // Elements named in merged keep the stored children the request does not
    // name (settings groups the server or another page also writes); every
    // other element is replaced whole.
    bool ReplaceSection(std::string_view section, std::initializer_list<std::string_view> merged = {});
    // Every element of the request is laid over the stored one of its name:
    // the children it names replace theirs, the others stay (a partial record
    // never drops a stored value); an element the section lacks is added whole.
    bool MergeSection(std::string_view section);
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
    // Each field once, with its last value, in the order of those values.
    std::vector<Field> RequestFields();
    // The value of the request's key field; nullopt when it is missing or sent
    // twice with two values (the range checks and the stores might each take another).
    std::optional<std::string> KeyValue(std::string_view name);
    bool FindRecord(std::string_view table, const std::vector<std::pair<std::string, std::string>>& keys);
    // Copies the children of the current level (and one level below) under protocol.
    void CopyLevelToReply();
    // Lays the children of the field's markup over the current child element.
    void MergeChildren(const Field& field);
    bool PutSection(std::string_view section, const std::function<bool(const std::string&)>& merged);

    CConfigFile* m_store;
    CXmlDoc* m_doc;
    CXmlDoc* m_request;
    CXmlDoc* m_reply;
};
