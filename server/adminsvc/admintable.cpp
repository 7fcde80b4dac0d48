#include "server/adminsvc/admintable.h"

#include <algorithm>
#include <optional>

#include "common/strutil.h"
#include "common/xmlcheck.h"

namespace {

constexpr const char* CantOpen = "The database can't open!";
constexpr const char* NoDatabase = "The database basic tag didn't find!";
constexpr const char* BadBindTag = "The bind tag is invalid!";
constexpr const char* BindTagMissing = "Found the bind tag is failure!";
constexpr const char* NoKey = "The key didn't find!";
constexpr const char* RecordExists = "The record has existed";
constexpr const char* NoRecord = "The record didn't find!";
constexpr const char* SaveFailed = "Updated the database is failure!";
constexpr const char* NoHandle = "The database handle is empty!";

bool IsControlField(std::string_view name) {
    return name == "command" || name == "cryptkey";
}

std::string RecordPath(std::string_view table) {
    return std::string(table) + "|item";
}

// Holds the store's file lock from a fresh load to the save of one change.
class CTableEdit {
  public:
    explicit CTableEdit(CConfigFile& store) : m_edit(store.GetPath()) { store.Load(true); }

  private:
    CConfigEdit m_edit;
};

} // namespace

bool ReadTableRecord(CConfigFile& store, std::string_view table, std::string_view key, std::string_view value,
                     TableFields& fields) {
    fields.clear();
    store.Load(false);
    CXmlDoc doc(*store.GetDoc());
    doc.ResetPos();
    if (!doc.FindElem("database") || !doc.FindChildElem(table))
        return false;
    doc.IntoElem();
    while (doc.FindChildElem("item")) {
        doc.IntoElem();
        if (doc.FindChildElem(key) && doc.GetChildData() == value) {
            doc.ResetChildPos();
            while (doc.FindChildElem())
                fields.emplace_back(doc.GetChildTagName(), doc.GetChildData());
            return true;
        }
        doc.OutOfElem();
    }
    return false;
}

std::string TableField(const TableFields& fields, std::string_view name) {
    for (const auto& [tag, data] : fields)
        if (tag == name)
            return data;
    return {};
}

CAdminTable::CAdminTable(CConfigFile* store, CXmlDoc* request, CXmlDoc* reply)
    : m_store(store), m_doc(store ? store->GetDoc() : nullptr), m_request(request), m_reply(reply) {
    if (m_doc)
        m_doc->ResetPos();
}

void CAdminTable::SetResult(std::string_view text) {
    if (!m_reply)
        return;
    m_reply->SetDoc("");
    m_reply->AddElem("protocol");
    m_reply->AddChildElem("result", text);
}

bool CAdminTable::Save() {
    if (!m_store) {
        SetResult(NoHandle);
        return false;
    }
    // The request checks keep markup the loose parser would copy as it stands out of the
    // stores; should any slip through, the file keeps the last text other readers can read.
    if (!IsWellFormedXml(m_doc->GetDoc()) && IsWellFormedXml(ReadFileText(m_store->GetPath()))) {
        m_store->Load(true);
        SetResult(SaveFailed);
        return false;
    }
    if (!m_store->Save()) {
        SetResult(SaveFailed);
        return false;
    }
    return true;
}

bool CAdminTable::Ready(bool withRequest) {
    if (!m_store) {
        SetResult(NoHandle);
        return false;
    }
    if (!m_doc || !m_reply || (withRequest && !m_request)) {
        SetResult(CantOpen);
        return false;
    }
    return true;
}

std::vector<CAdminTable::Field> CAdminTable::RequestFields() {
    std::vector<Field> fields;
    m_request->ResetPos();
    if (m_request->FindElem("protocol"))
        while (m_request->FindChildElem()) {
            std::string name = m_request->GetChildTagName();
            if (name.empty() || IsControlField(name))
                continue;
            // A field sent twice counts once, with its last value, as the stores read it.
            std::erase_if(fields, [&](const Field& field) { return field.name == name; });
            fields.push_back({name, m_request->GetChildData(), m_request->GetChildSubDoc()});
        }
    m_request->ResetPos();
    return fields;
}

std::optional<std::string> CAdminTable::KeyValue(std::string_view name) {
    std::vector<std::string> values;
    m_request->ResetPos();
    if (!name.empty() && m_request->FindElem("protocol"))
        while (m_request->FindChildElem(name))
            values.push_back(m_request->GetChildData());
    m_request->ResetPos();
    if (values.empty() || std::any_of(values.begin(), values.end(), [&](auto& v) { return v != values[0]; }))
        return std::nullopt;
    return values[0];
}

bool CAdminTable::FindBindPath(std::string_view path, std::string_view keyName, std::string_view keyValue) {
    if (!m_doc) {
        SetResult(CantOpen);
        return false;
    }
    m_doc->ResetPos();
    if (!m_doc->FindElem("database")) {
        SetResult(NoDatabase);
        return false;
    }
    std::vector<std::string> names = SplitString(path, "|", true);
    if (names.empty()) {
        SetResult(BadBindTag);
        return false;
    }
    for (const std::string& name : names) {
        if (!m_doc->FindChildElem(name)) {
            SetResult(BindTagMissing);
            return false;
        }
        m_doc->IntoElem();
    }
    if (keyName.empty())
        return true;
    // Scan the elements of the last name at that level, from the first.
    m_doc->ResetMainPos();
    while (m_doc->FindElem(names.back())) {
        m_doc->ResetChildPos();
        if (m_doc->FindChildElem(keyName) && m_doc->GetChildData() == keyValue)
            return true;
    }
    return false;
}

bool CAdminTable::FindRecord(std::string_view table,
                             const std::vector<std::pair<std::string, std::string>>& keys) {
    m_doc->ResetPos();
    if (!m_doc->FindElem("database") || !m_doc->FindChildElem(table))
        return false;
    m_doc->IntoElem();
    while (m_doc->FindChildElem("item")) {
        m_doc->IntoElem();
        bool match = true;
        for (const auto& [name, value] : keys) {
            m_doc->ResetChildPos();
            if (!m_doc->FindChildElem(name) || m_doc->GetChildData() != value) {
                match = false;
                break;
            }
        }
        if (match)
            return true;
        m_doc->OutOfElem();
    }
    return false;
}

void CAdminTable::CopyLevelToReply() {
    m_doc->ResetMainPos();
    while (m_doc->FindElem()) {
        std::string name = m_doc->GetTagName();
        std::string data = m_doc->GetData();
        if (!data.empty()) {
            m_reply->AddChildElem(name, data);
            continue;
        }
        m_reply->AddChildElem(name);
        m_reply->IntoElem();
        m_doc->ResetChildPos();
        while (m_doc->FindChildElem())
            m_reply->AddChildElem(m_doc->GetChildTagName(), m_doc->GetChildData());
        m_reply->OutOfElem();
    }
}

bool CAdminTable::GetSection(std::string_view section) {
    if (!Ready(false) || !FindBindPath(section))
        return false;
    SetResult("success");
    if (m_doc->IntoElem())
        CopyLevelToReply();
    return true;
}

bool CAdminTable::SaveSection(std::string_view section) {
    if (!Ready(true))
        return false;
    CTableEdit edit(*m_store);
    if (!FindBindPath(section))
        return false;
    for (const Field& field : RequestFields()) {
        m_doc->ResetChildPos();
        if (m_doc->FindChildElem(field.name)) {
            m_doc->SetChildData(field.data);
        } else if (!field.data.empty()) {
            while (m_doc->FindChildElem()) {
            }
            m_doc->AddChildElem(field.name, field.data);
        }
    }
    SetResult("success");
    return Save();
}

void CAdminTable::MergeChildren(const Field& field) {
    CXmlDoc sent;
    sent.SetDoc(field.markup);
    sent.ResetPos();
    if (!sent.FindElem())
        return;
    m_doc->IntoElem();
    while (sent.FindChildElem()) {
        std::string name = sent.GetChildTagName();
        m_doc->ResetChildPos();
        if (m_doc->FindChildElem(name)) {
            m_doc->SetChildData(sent.GetChildData());
        } else {
            while (m_doc->FindChildElem()) {
            }
            m_doc->AddChildElem(name, sent.GetChildData());
        }
    }
    m_doc->OutOfElem();
}

bool CAdminTable::ReplaceSection(std::string_view section, std::initializer_list<std::string_view> merged) {
    return PutSection(section, [merged](const std::string& name) {
        return std::find(merged.begin(), merged.end(), name) != merged.end();
    });
}

bool CAdminTable::MergeSection(std::string_view section) {
    return PutSection(section, [](const std::string&) { return true; });
}

bool CAdminTable::PutSection(std::string_view section,
                             const std::function<bool(const std::string&)>& merged) {
    if (!Ready(true))
        return false;
    CTableEdit edit(*m_store);
    if (!FindBindPath(section)) {
        SetResult(BadBindTag);
        return false;
    }
    for (const Field& field : RequestFields()) {
        m_doc->ResetChildPos();
        if (merged(field.name) && m_doc->FindChildElem(field.name)) {
            MergeChildren(field);
            continue;
        }
        m_doc->ResetChildPos();
        if (m_doc->FindChildElem(field.name))
            m_doc->RemoveChildElem(); // the child position is now the preceding sibling, if any
        m_doc->InsertChildSubDoc(field.markup);
    }
    SetResult("success");
    return Save();
}

bool CAdminTable::EnsureSection(std::string_view section) {
    if (!m_store) {
        SetResult(NoHandle);
        return false;
    }
    CTableEdit edit(*m_store);
    m_doc->ResetPos();
    if (!m_doc->FindElem("database"))
        return false;
    if (!m_doc->FindChildElem(section)) {
        m_doc->ResetChildPos();
        while (m_doc->FindChildElem()) {
        }
        m_doc->AddChildElem(section);
    }
    return Save();
}

bool CAdminTable::AddRecord(std::string_view table, std::string_view keyNames) {
    if (!Ready(true))
        return false;
    std::vector<std::string> names = SplitString(keyNames, "|", true);
    if (names.empty()) {
        SetResult(NoKey);
        return false;
    }
    std::vector<std::pair<std::string, std::string>> keys;
    for (const std::string& name : names) {
        std::optional<std::string> value = KeyValue(name);
        if (!value) {
            SetResult(NoKey);
            return false;
        }
        keys.emplace_back(name, *value);
    }
    CTableEdit edit(*m_store);
    if (FindRecord(table, keys)) {
        SetResult(RecordExists);
        return false;
    }
    m_doc->ResetPos();
    if (!m_doc->FindElem("database") || !m_doc->FindChildElem(table)) {
        SetResult(BadBindTag);
        return false;
    }
    m_doc->IntoElem();
    m_doc->ResetChildPos();
    while (m_doc->FindChildElem()) {
    }
    m_doc->AddChildElem("item");
    m_doc->IntoElem();
    for (const Field& field : RequestFields())
        m_doc->AddChildElem(field.name, field.data);
    SetResult("success");
    return Save();
}

bool CAdminTable::DeleteRecord(std::string_view table, std::string_view keyName) {
    if (!Ready(true))
        return false;
    std::vector<std::string> values;
    m_request->ResetPos();
    if (m_request->FindElem("protocol"))
        while (m_request->FindChildElem(keyName))
            values.push_back(m_request->GetChildData());
    m_request->ResetPos();
    if (keyName.empty() || values.empty()) {
        SetResult(NoKey);
        return false;
    }
    CTableEdit edit(*m_store);
    for (const std::string& value : values)
        if (FindRecord(table, {{std::string(keyName), value}}))
            m_doc->RemoveElem();
    SetResult("success");
    return Save();
}

bool CAdminTable::ModifyRecord(std::string_view table, std::string_view keyName) {
    if (!Ready(true))
        return false;
    std::optional<std::string> value = KeyValue(keyName);
    if (!value) {
        SetResult(NoKey);
        return false;
    }
    CTableEdit edit(*m_store);
    if (!FindRecord(table, {{std::string(keyName), *value}})) {
        SetResult(NoRecord);
        return false;
    }
    for (const Field& field : RequestFields()) {
        if (field.name == keyName)
            continue;
        m_doc->ResetChildPos();
        if (m_doc->FindChildElem(field.name)) {
            m_doc->SetChildData(field.data);
        } else {
            while (m_doc->FindChildElem()) {
            }
            m_doc->AddChildElem(field.name, field.data);
        }
    }
    SetResult("success");
    return Save();
}

bool CAdminTable::GetRecord(std::string_view table, std::string_view keyName) {
    if (!Ready(!keyName.empty()))
        return false;
    if (!keyName.empty()) {
        std::optional<std::string> value = KeyValue(keyName);
        if (!value) {
            SetResult(NoKey);
            return false;
        }
        if (!FindRecord(table, {{std::string(keyName), *value}})) {
            SetResult(NoRecord);
            return false;
        }
        SetResult("success");
        m_doc->IntoElem();
        CopyLevelToReply();
        return true;
    }
    if (!FindBindPath(table))
        return false;
    SetResult("success");
    m_doc->ResetChildPos();
    while (m_doc->FindChildElem("item")) {
        m_reply->AddChildElem("item");
        m_reply->IntoElem();
        m_doc->IntoElem();
        m_doc->ResetChildPos();
        while (m_doc->FindChildElem())
            m_reply->AddChildElem(m_doc->GetChildTagName(), m_doc->GetChildData());
        m_doc->OutOfElem();
        m_reply->OutOfElem();
    }
    return true;
}
