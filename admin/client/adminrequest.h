#pragma once

// One admin request body. Every text value is escaped here, so a typed value can never add
// or close an element of the request.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "%d%d%d", or "%d%d" when the sub-code is 0: module 103, code 11, sub-code 11 gives "1031111".
std::string FormatCommandCode(int module, int code, int subCode = 0);

class CAdminRequest {
  public:
    CAdminRequest(int module, int code, int subCode = 0);
    // A command of the module alone: the login "100" and the logout "101".
    explicit CAdminRequest(std::string_view command) : m_code(command) {}

    CAdminRequest& Text(std::string_view name, std::string_view value);
    CAdminRequest& Number(std::string_view name, uint64_t value);
    CAdminRequest& Flag(std::string_view name, bool value) { return Number(name, value ? 1 : 0); }
    // A "{BASE64}" value: the text's bytes base64-encoded behind the prefix.
    CAdminRequest& Base64Text(std::string_view name, std::string_view value);
    // A nested body: Open("item") ... Close() gives "<item>...</item>"; the elements in between
    // go inside. Bare() and Full() close what is still open.
    CAdminRequest& Open(std::string_view name);
    CAdminRequest& Close();
    // Another request's fields (not its command) inside an element of this one.
    CAdminRequest& Nested(std::string_view name, const CAdminRequest& inner);
    // The fields alone, as sent after the command.
    std::string Fields() const;

    // "<command>CODE</command>" and the fields: the transport wraps it in the envelope.
    std::string Bare() const;
    // "<protocol><command>CODE</command><field>value</field>...</protocol>".
    std::string Full() const;

  private:
    std::string m_code;
    std::string m_fields;
    std::vector<std::string> m_open;
};
