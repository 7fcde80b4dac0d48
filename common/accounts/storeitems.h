// Item reading shared by the account stores.
#pragma once

#include "common/xmldoc.h"

#include <filesystem>
#include <string>

// Data of the first child of the current element whose tag is exactly `tag`; "" when none.
std::string StoreChildText(CXmlDoc& doc, const char* tag);

// Markup of the table element `table` under the `database` root ("" when the table is
// missing); false only when there is no `database` root.
bool StoreTableMarkup(CXmlDoc& doc, const char* table, std::string& out);

// Like StoreChildText, but tells whether such a child exists.
bool StoreFindChild(CXmlDoc& doc, const char* tag, std::string& text);

// Markup of the current element, as stored; the cursor is left as it was.
std::string StoreCurrentMarkup(CXmlDoc& doc);

// Positions the cursor inside `table` under the `database` root, before its first child.
bool StoreEnterTable(CXmlDoc& doc, const char* table);

// Widths of the names an item is found by; longer ones are refused when added,
// since they would be read back cut and name another account.
inline constexpr size_t StoreNameWidth = 64;
inline constexpr size_t StoreAddressWidth = 128;

// Whether a user, alias or group of this name and domain (empty: the primary
// domain) may be added: both safe file names of at most StoreNameWidth
// characters, and no "@" in the name, or "name" of one domain would be the
// mailbox "name@domain" of another.
bool StoreAccountNameAllowed(const std::string& name, const std::string& domain);

// The lock files of the stores a new name is checked against. Every writer
// that needs both holds them in this order: the user store's, then the group
// store's.
inline constexpr const char* UserStoreFile = "userauth.cfg";
inline constexpr const char* GroupStoreFile = "mailgroup.cfg";
