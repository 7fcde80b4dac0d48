// Distinguished names of the address book, built and checked with libldap's
// own DN parser and writer, so that no value can change which entry a name
// addresses.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// attribute=value,parent with the value escaped as RFC 4514 says; "" when
// the parent does not parse as a DN or the value is empty.
std::string MakeChildDn(std::string_view attribute, std::string_view value, std::string_view parentDn);

// Whether dn names an entry directly below parentDn whose single naming
// value is of this attribute (any case).
bool IsChildDn(std::string_view dn, std::string_view parentDn, std::string_view attribute);

// The attribute-value pairs of the first component of a DN, unescaped;
// empty when the text is not a DN.
std::vector<std::pair<std::string, std::string>> FirstDnComponent(std::string_view dn);

// Whether two texts name the same attribute or value, ignoring ASCII case.
bool SameNoCase(std::string_view a, std::string_view b);
