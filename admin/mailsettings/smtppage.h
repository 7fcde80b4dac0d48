#pragma once

// What the pages of the SMTP settings view share: reading the groups of the reply, the
// numbers and flags of the option texts, and the stored password that is never shown.

#include <QString>

#include <functional>
#include <string>
#include <string_view>

class CKitReportList;
class CXmlDoc;
class QWidget;

// The server's stand-in for a stored password; sent back, it keeps the stored one.
inline constexpr const char* kSecretPlaceholder = "********";

// Calls visit(tag, value) for every child of every element named group under the reply's
// protocol element (the doc's current element), values converted from UTF-8.
void ForEachGroupChild(CXmlDoc& reply, std::string_view group,
                       const std::function<void(const std::string& tag, const QString& value)>& visit);
// "1" or "0".
const char* FlagText(bool on);
std::string Utf8(const QString& text);
// A password field's element: the typed text as "{BASE64}..." when something was typed, else
// the placeholder when the server holds one, else an empty "{BASE64}".
std::string PasswordWireText(const QString& typed, bool stored);
// The list of a rule page: two columns, rules in their own order, one selected at a time.
CKitReportList* NewRuleList(int id, int firstCaption, int firstWidth, int secondCaption, int secondWidth,
                            QWidget* parent);
