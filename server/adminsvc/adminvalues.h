// Checks of the values an admin request would store. The administration tool
// checks them before it sends; a raw request gets the same checks here, so
// nothing out of range or malformed reaches a file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "common/xmldoc.h"

struct AdminNumberRule {
    const char* field;
    int64_t least;
    int64_t most;
};

// Sizes and counts: far above any disk, and summed over a domain's accounts without overflow.
inline constexpr int64_t MaxSize = int64_t{1} << 50;
// Times are compared as unsigned 32-bit seconds.
inline constexpr int64_t LatestTime = 0xFFFFFFFFll;
// Counts, sizes and seconds the server reads into a signed 32-bit field.
inline constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();

// Every field of "protocol" named by a rule (names as LowerRequestNames leaves
// them) holds a decimal number within its bounds; an empty field reads as 0
// and must fit too.
bool RequestNumbersInRange(CXmlDoc& request, std::initializer_list<AdminNumberRule> rules);

enum class AdminValueForm {
    Number,        // a decimal number within least..most; empty reads as 0
    Address,       // an IPv4 or IPv6 address, or empty
    BindAddress,   // an IPv4 address a listener can take (0.0.0.0 or unicast), or empty
    BindAnyFamily, // the same, or an IPv6 address (outside servers that listen on both)
    AddressList,   // ";"-separated addresses or prefixes of addresses ("192.168."), or empty
    HostName,      // a domain name or an address, or empty
    MailAddress,   // name@domain with a domain name, or empty
    Text,          // any text of at most `most` bytes
};

struct AdminValueRule {
    const char* field;
    AdminValueForm form;
    int64_t least = 0;
    int64_t most = 0;
};

// A number field with its bounds.
constexpr AdminValueRule NumberRule(const char* field, int64_t least, int64_t most) {
    return {field, AdminValueForm::Number, least, most};
}

// A text field of at most most bytes: a longer one is refused, never cut.
constexpr AdminValueRule TextRule(const char* field, int64_t most) {
    return {field, AdminValueForm::Text, 0, most};
}

// Every element below "protocol", at any depth, named by a rule has its
// rule's form (names as LowerRequestNames leaves them).
bool RequestValuesValid(CXmlDoc& request, std::initializer_list<AdminValueRule> rules);

// Whether the value has the rule's form.
bool IsValidAdminValue(const AdminValueRule& rule, const std::string& value);

// The request's text can be stored in an XML file: it is well-formed XML as
// any reader judges it (no undefined entity, stray '&' or '<', or markup the
// loose parser would copy as it stands), its decoded text is well-formed
// UTF-8 and neither it nor a character reference holds a character XML
// cannot (control characters, &#0;, U+FFFE).
bool RequestTextIsStorable(const CXmlDoc& request);

// Every element name of the request in lower case. The stores spell their
// fields so and match names without regard to case; after this the checks,
// the range checks and the stores all see a field under the one name the
// store keeps, and a field in another case is merged into the stored one
// instead of being added beside it.
void LowerRequestNames(CXmlDoc& request);
