#include "admin/client/adminrequest.h"

#include "common/digests.h"
#include "common/strutil.h"

std::string FormatCommandCode(int module, int code, int subCode) {
    std::string text = std::to_string(module) + std::to_string(code);
    if (subCode != 0)
        text += std::to_string(subCode);
    return text;
}

CAdminRequest::CAdminRequest(int module, int code, int subCode)
    : m_code(FormatCommandCode(module, code, subCode)) {}

CAdminRequest& CAdminRequest::Text(std::string_view name, std::string_view value) {
    m_fields += "<" + std::string(name) + ">" + EscapeXmlValue(value, false) + "</" + std::string(name) + ">";
    return *this;
}

CAdminRequest& CAdminRequest::Number(std::string_view name, uint64_t value) {
    m_fields += "<" + std::string(name) + ">" + std::to_string(value) + "</" + std::string(name) + ">";
    return *this;
}

CAdminRequest& CAdminRequest::Base64Text(std::string_view name, std::string_view value) {
    // The encoded text holds no markup character, but it goes through the one escape all the same.
    return Text(name, EncodeBase64Value(value));
}

namespace {
// Element names come from the program, never from typed text: anything but a plain name is
// dropped so that no name can close or open another element.
std::string SafeName(std::string_view name) {
    std::string out;
    for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.')
            out += c;
    return out.empty() ? std::string("item") : out;
}
} // namespace

CAdminRequest& CAdminRequest::Open(std::string_view name) {
    m_open.push_back(SafeName(name));
    m_fields += "<" + m_open.back() + ">";
    return *this;
}

CAdminRequest& CAdminRequest::Close() {
    if (!m_open.empty()) {
        m_fields += "</" + m_open.back() + ">";
        m_open.pop_back();
    }
    return *this;
}

CAdminRequest& CAdminRequest::Nested(std::string_view name, const CAdminRequest& inner) {
    Open(name);
    m_fields += inner.Fields();
    return Close();
}

std::string CAdminRequest::Fields() const {
    std::string fields = m_fields;
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
        fields += "</" + *it + ">";
    return fields;
}

std::string CAdminRequest::Bare() const {
    return "<command>" + m_code + "</command>" + Fields();
}

std::string CAdminRequest::Full() const {
    return "<protocol><command>" + m_code + "</command>" + Fields() + "</protocol>";
}
