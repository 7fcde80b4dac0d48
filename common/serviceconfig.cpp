#include "common/serviceconfig.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "common/configkeys.h"

namespace {

struct ServiceDefault {
    const char* name;
    int32_t port;
    int32_t timeout;
    // Open connections of one client address: the mail and file services
    // are open to every stranger, and one address must not take all their
    // places.
    int32_t perAddress = 0;
};

constexpr ServiceDefault kServiceDefaults[] = {
    {"smtp", 25, 300, 10},     {"smtpssl", 465, 300, 10},  {"pop3", 110, 300, 10},
    {"pop3ssl", 995, 300, 10}, {"imap4", 143, 1800, 10},   {"imap4ssl", 993, 1800, 10},
    {"ftp", 6021, 1800, 10},   {"ftpssl", 6990, 1800, 10}, {"http", 6080, 300},
    {"httpssl", 6443, 300},    {"admin", 6000, 300},       {"ldap", 389, 300},
    {"vexo", 6060, 300},
};

const ServiceDefault* FindServiceDefault(std::string_view name) {
    for (const auto& known : kServiceDefaults)
        if (name.size() == std::strlen(known.name) &&
            ::strncasecmp(name.data(), known.name, name.size()) == 0)
            return &known;
    return nullptr;
}

ServiceSettings DefaultSettings(std::string_view name) {
    ServiceSettings out;
    out.bindip = "0.0.0.0";
    out.port = 0;
    out.timeout = 120;
    if (const ServiceDefault* known = FindServiceDefault(name)) {
        out.port = known->port;
        out.timeout = known->timeout;
        out.maxconnectsperip = known->perAddress;
    }
    out.autorun = 1;
    out.maxconnectnum = 50;
    return out;
}

std::string DefaultElement(const std::string& name, const ServiceSettings& s) {
    auto line = [](const char* tag, const std::string& value) {
        return "<" + std::string(tag) + ">" + value + "</" + tag + ">\r\n";
    };
    return "<" + name + ">\r\n" + line("bindip", s.bindip) + line("port", std::to_string(s.port)) +
           line("action", "0") + line("autorun", "1") +
           line("maxconnectnum", std::to_string(s.maxconnectnum)) +
           line("timeout", std::to_string(s.timeout)) +
           line("maxconnectsperip", std::to_string(s.maxconnectsperip)) + line("ipconnectspermin", "0") +
           line("control", "0") + line("accessip", "") + "</" + name + ">\r\n";
}

// Only a plain tag name may become an element of the file; anything else would change its markup.
bool IsPlainTagName(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Cursor inside database/service with the named element current; false when it is missing.
bool FindService(CXmlDoc& doc, const std::string& name) {
    if (!FindConfigPath(doc, {"service"}))
        return false;
    doc.IntoElem();
    return doc.FindElem(name.c_str());
}

// Reads the children of the current service element.
void ReadService(CXmlDoc& doc, ServiceSettings& out) {
    out = {};
    CConfigKeys()
        .Custom("bindip",
                [&out](const std::string& value) {
                    out.bindip = value.empty() ? "0.0.0.0" : CutToWidth(value, 65);
                })
        .Int("port", out.port)
        .Int("autorun", out.autorun)
        .Int("control", out.control)
        .Text("accessip", out.accessip)
        .Int("timeout", out.timeout)
        .Int("maxconnectnum", out.maxconnectnum)
        .Int("maxconnectsperip", out.maxconnectsperip)
        .Int("ipconnectspermin", out.ipconnectspermin)
        .Text("unlimitedip", out.unlimitedip)
        .ReadChildren(doc);
}

} // namespace

bool IsServiceName(std::string_view name) {
    return FindServiceDefault(name) != nullptr;
}

CServiceConfig::CServiceConfig() : CConfigFile("service.cfg") {
    Load(false);
}

bool CServiceConfig::GetService(std::string_view serviceName, ServiceSettings& out) {
    out = {};
    const std::string name(serviceName);
    if (!HasDatabase(m_doc))
        return false;
    if (!FindConfigPath(m_doc, {"service"}))
        return true;
    if (FindService(m_doc, name)) {
        ReadService(m_doc, out);
        return true;
    }
    out = DefaultSettings(name);
    if (!IsPlainTagName(name))
        return true;
    // Add the element to the newest file under its lock, unless another writer already did.
    CConfigEdit edit(GetPath());
    Load(true);
    if (!FindConfigPath(m_doc, {"service"}))
        return true;
    if (FindService(m_doc, name)) {
        ReadService(m_doc, out);
        return true;
    }
    FindConfigPath(m_doc, {"service"});
    m_doc.IntoElem();
    m_doc.AddSubDocEx(DefaultElement(name, out), 0);
    Save();
    return true;
}
