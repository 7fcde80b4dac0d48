// Wire format of the admin protocol: request framing and the reply forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/xmldoc.h"

// Limits on what one request may be; larger or deeper ones are refused.
constexpr size_t MaxAdminRequestSize = 16 * 1024 * 1024;
constexpr int MaxAdminRequestDepth = 32;

constexpr const char* AdminInvalidCommand = "The command is invalid!";
constexpr const char* AdminNoSession = "You don't login or session timeout! Please login again.";
constexpr const char* AdminNoRight = "You have no right to do this operation!";
constexpr const char* AdminTooManyFailures = "Too many login failures! Please try again later.";

// The refusal reply (LF line ends).
std::string AdminRefusalText(std::string_view text);
// Sent when a handler built no reply; no line end after the closing tag.
std::string AdminDefaultSuccessReply();

// Makes the reply the result form: data (unchanged) and then result.
void WriteAdminResult(CXmlDoc& reply, std::string_view result, std::string_view data = {});
// Makes the reply "protocol" with one "result" child (element form).
void SetAdminResultElement(CXmlDoc& reply, std::string_view result);

bool IsNumericCommand(std::string_view text);

// A command split into module, code and sub-code; valid only for 3, 5 or 7 digits.
struct AdminCommand {
    int module = 0;
    int code = 0;
    int subCode = 0;
};
bool ParseAdminCommand(std::string_view text, AdminCommand& out);

// True when the received text holds a whole request. Only the last
// newBytes of the text (and the few before them that can start the end tag)
// are searched, so reading a request costs time in proportion to its size.
bool IsAdminRequestComplete(std::string_view text, size_t newBytes);
// Deepest element nesting of the markup, stopping early past the limit.
int MarkupDepth(std::string_view text, int limit);

// The data of the last child of the root "protocol" with this name ("" when none).
std::string LastProtocolField(CXmlDoc& request, std::string_view name);
// The data of every child of "protocol" with this name, in order.
std::vector<std::string> ProtocolFields(CXmlDoc& request, std::string_view name);
