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
