#include "server/host/configupgrade.h"

#include <utility>

#include "common/accounts/userauthconfig.h"
#include "common/charconv.h"
#include "common/configfile.h"
#include "common/configkeys.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "common/systemconfig.h"
#include "platform/codepage.h"

namespace {

const std::pair<const char*, const char*> SystemSections[] = {
    {"service", "service.cfg"},  {"filter", "filter.cfg"},      {"scheduler", "scheduler.cfg"},
    {"pop3mail", "gateway.cfg"}, {"etrn", "gateway.cfg"},       {"stakeout", "monitor.cfg"},
    {"mailsign", "monitor.cfg"}, {"pubmailbox", "pubmbox.cfg"},
};
const std::pair<const char*, const char*> UserAuthSections[] = {
    {"group", "mailgroup.cfg"},
    {"adminuser", "adminuser.cfg"},
};
const char* const ConvertedFiles[] = {
    "system.cfg",    "service.cfg",  "filter.cfg",   "scheduler.cfg", "gateway.cfg",
    "monitor.cfg",   "pubmbox.cfg",  "domain.cfg",   "userauth.cfg",  "mailgroup.cfg",
    "adminuser.cfg", "smssetup.cfg", "dnscache.cfg", "antivirus.cfg",
};

// filter.cfg, read and saved through the shared copy like its store.
class CFilterFile : public CConfigFile {
  public:
    CFilterFile() : CConfigFile("filter.cfg") {}
};

bool IsValidUtf8(std::string_view text) {
    std::u16string ignored;
    return Utf8ToUtf16(text, ignored);
}

// Text of the legacy code page in UTF-8; text that is UTF-8 already stays
// as it is, so a second run changes nothing.
std::string ToUtf8(const std::string& text) {
    return IsValidUtf8(text) ? text : AnsiToUtf8(text);
}

// The base64 value with its decoded text in UTF-8; changed is set when it differs.
std::string ConvertBase64Value(const std::string& value, bool& changed) {
    std::string converted = EncodeBase64Value(ToUtf8(DecodeBase64Value(value)));
    if (converted != value)
        changed = true;
    return converted;
}

std::string ConvertFilterContent(const std::string& field, const std::string& content) {
    std::string decoded = DecodeBase64Value(content);
    if (ToLower(field) != "combination")
        return EncodeBase64Value(ToUtf8(decoded));
    std::vector<std::string> parts = SplitString(decoded, ";", true);
    if (parts.empty())
        return content;
    std::string rebuilt = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        std::vector<std::string> fields = SplitString(parts[i], "$", true);
        fields.resize(3);
        bool ignored = false;
        rebuilt += ";" + fields[0] + "$" + fields[1] + "$" + ConvertBase64Value(fields[2], ignored);
    }
    return EncodeBase64Value(rebuilt);
}

bool IsUtf8Mark(CXmlDoc& doc) {
    return FindConfigPath(doc, {"charset"}) && ToLower(doc.GetData()) == "utf-8";
}

bool MoveSections(CXmlDoc& source, const std::pair<const char*, const char*>* first,
                  const std::pair<const char*, const char*>* last) {
    if (!HasDatabase(source))
        return false;
    bool moved = false;
    for (auto it = first; it != last; ++it)
        moved |= MoveSectionToFile(source, it->first, it->second);
    return moved;
}

} // namespace

bool MoveSectionToFile(CXmlDoc& source, const std::string& section, const std::string& targetFile) {
    source.ResetPos();
    if (!source.FindElem("database") || !source.FindChildElem(section))
        return false;
    std::filesystem::path path = GetProgramFolder() / targetFile;
    std::string text = ReadFileText(path);
    if (text.empty())
        text = "<database>\r\n<" + section + ">\r\n</" + section + ">\r\n</database>\r\n";
    CXmlDoc target;
    target.SetDoc(text);
    target.ResetPos();
    if (!target.FindElem("database"))
        return false;
    std::string markup = source.GetChildSubDoc();
    if (target.FindChildElem(section))
        target.RemoveChildElem();
    target.ResetChildPos();
    if (!target.AddSubDocEx(markup, CXmlDoc::AddAsChild) || target.GetDoc().empty())
        return false;
    // The section leaves its source only once the target holds it.
    if (!WriteFileText(path, target.GetDoc(), true))
        return false;
    return source.RemoveChildElem();
}

bool SplitSystemConfig() {
    CSystemConfig system;
    if (!MoveSections(*system.GetDoc(), std::begin(SystemSections), std::end(SystemSections)))
        return false;
    system.Save();
    return true;
}

bool SplitUserAuthConfig() {
    CUserAuthConfig users;
    if (!MoveSections(*users.GetDoc(), std::begin(UserAuthSections), std::end(UserAuthSections)))
        return false;
    users.Save();
    return true;
}

bool ConvertFileToUtf8(const std::string& fileName) {
    if (AnsiCodePageIsUtf8())
        return false;
    std::filesystem::path path = GetProgramFolder() / fileName;
    std::string text = ReadFileText(path);
    if (text.empty() || IsValidUtf8(text))
        return false;
    std::string converted = AnsiToUtf8(text);
    return !converted.empty() && WriteFileText(path, converted, true);
}

bool ConvertSystemTextsToUtf8() {
    CSystemConfig system;
    system.Load(true);
    CXmlDoc& doc = *system.GetDoc();
    if (!HasDatabase(doc))
        return false;
    bool changed = false;
    if (FindConfigPath(doc, {"advanced", "mailtemplate"})) {
        doc.ResetChildPos();
        while (doc.FindChildElem()) {
            std::string tag = doc.GetChildTagName();
            std::string value = doc.GetChildData();
            if ((tag.find("subject") == std::string::npos && tag.find("content") == std::string::npos) ||
                value.empty())
                continue;
            doc.SetChildData(ConvertBase64Value(value, changed));
        }
    }
    for (auto path : {std::initializer_list<const char*>{"advanced", "webmail", "webmailsignature"},
                      std::initializer_list<const char*>{"smssetup", "msgformat"}}) {
        if (FindConfigPath(doc, path))
            doc.SetData(ConvertBase64Value(doc.GetData(), changed));
    }
    if (changed)
        system.Save();
    return true;
}

bool ConvertFilterRulesToUtf8() {
    CFilterFile filters;
    filters.Load(true);
    CXmlDoc& doc = *filters.GetDoc();
    if (!HasDatabase(doc))
        return false;
    bool changed = false;
    if (FindConfigPath(doc, {"filter"})) {
        doc.IntoElem();
        doc.ResetMainPos();
        while (doc.FindElem("item")) {
            std::string field, content;
            bool hasContent = false;
            doc.ResetChildPos();
            while (doc.FindChildElem()) {
                std::string tag = ToLower(doc.GetChildTagName());
                if (tag == "filterfield")
                    field = doc.GetChildData();
                else if (tag == "filtercontent") {
                    content = doc.GetChildData();
                    hasContent = true;
                }
            }
            std::string converted = ConvertFilterContent(field, content);
            if (!hasContent || converted == content)
                continue;
            doc.ResetChildPos();
            while (doc.FindChildElem())
                if (ToLower(doc.GetChildTagName()) == "filtercontent")
                    doc.SetChildData(converted);
            changed = true;
        }
    }
    if (changed)
        filters.Save();
    return true;
}

bool ConvertConfigurationToUtf8() {
    {
        CSystemConfig system;
        // The mark is compared without regard to case: "UTF-8" is done too.
        if (IsUtf8Mark(*system.GetDoc()))
            return false;
    }
    bool converted = false;
    for (const char* name : ConvertedFiles)
        converted |= ConvertFileToUtf8(name);
    ConvertSystemTextsToUtf8();
    ConvertFilterRulesToUtf8();
    if (converted) {
        CSystemConfig system;
        system.Load(true);
        CXmlDoc& doc = *system.GetDoc();
        if (FindConfigPath(doc, {"charset"}))
            doc.SetData("utf-8");
        else if (HasDatabase(doc))
            doc.AddChildElem("charset", "utf-8");
        system.Save();
    }
    return converted;
}

bool UpgradeConfiguration() {
    SplitSystemConfig();
    SplitUserAuthConfig();
    ConvertConfigurationToUtf8();
    return true;
}
