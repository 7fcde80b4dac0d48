#include "admin/client/adminrequest.h"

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

std::string CAdminRequest::Bare() const {
    return "<command>" + m_code + "</command>";
}

std::string CAdminRequest::Full() const {
    return "<protocol>" + Bare() + m_fields + "</protocol>";
}
