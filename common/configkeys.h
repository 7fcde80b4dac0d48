#pragma once

// Reading the key elements of a settings record: each child element of the record is matched
// to a field by its tag, without regard to case; unknown tags are ignored and a later tag
// wins over an earlier one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/xmldoc.h"

// atoi: optional blanks and sign, then leading digits; anything else gives 0. Values beyond
// the 32-bit range are clamped instead of overflowing.
int32_t ConfigAtoi(std::string_view text);

// The text cut to hold at most width - 1 characters (0 for no limit), never splitting a
// multi-byte character.
std::string CutToWidth(std::string_view text, std::size_t width);

// Puts the document's cursor on database/path... (the last named element is current).
// False when an element of the path is missing.
bool FindConfigPath(CXmlDoc& doc, std::initializer_list<const char*> path);
inline bool HasDatabase(CXmlDoc& doc) {
    return FindConfigPath(doc, {});
}

class CConfigKeys {
  public:
    enum Flags : unsigned { Plain = 0, Base64 = 1, Utf8 = 2 };

    CConfigKeys& Int(std::string_view key, int32_t& field);
    // A present key that reads 0 takes the fallback; a missing key leaves the field alone.
    CConfigKeys& IntOr(std::string_view key, int32_t& field, int32_t fallback);
    // Base64: a "{BASE64}" value is decoded; Utf8: converted to the ANSI code page. Then cut.
    CConfigKeys& Text(std::string_view key, std::string& field, std::size_t width = 0,
                      unsigned flags = Plain);
    // Split at ";", empty pieces dropped.
    CConfigKeys& List(std::string_view key, std::vector<std::string>& field);
    CConfigKeys& Custom(std::string_view key, std::function<void(const std::string& value)> apply);

    // Applies the children of the document's current element, in document order.
    void ReadChildren(CXmlDoc& doc) const;

  private:
    struct Entry {
        std::string key;
        std::function<void(const std::string& value)> apply;
    };
    std::vector<Entry> m_entries;
};
