#include "server/addressbook/directorynames.h"

#include <ldap.h>
#include <strings.h>

#include <memory>

namespace {

struct DnDeleter {
    void operator()(LDAPDN dn) const { ldap_dnfree(dn); }
};
using ParsedDn = std::unique_ptr<LDAPRDN, DnDeleter>;

ParsedDn ParseDn(std::string_view text) {
    std::string copy(text);
    LDAPDN dn = nullptr;
    if (copy.find('\0') != std::string::npos ||
        ldap_str2dn(copy.c_str(), &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
        return nullptr;
    return ParsedDn(dn);
}

size_t ComponentCount(LDAPDN dn) {
    size_t count = 0;
    while (dn && dn[count])
        ++count;
    return count;
}

std::string_view View(const berval& value) {
    return {value.bv_val, value.bv_len};
}

// The DN text of the components from index on, in the one form libldap writes.
std::string Tail(LDAPDN dn, size_t index) {
    char* text = nullptr;
    if (ldap_dn2str(dn + index, &text, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !text)
        return {};
    std::string result = text;
    ldap_memfree(text);
    return result;
}

} // namespace

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string MakeChildDn(std::string_view attribute, std::string_view value, std::string_view parentDn) {
    if (value.empty() || attribute.empty() || !ParseDn(parentDn))
        return {};
    std::string type(attribute);
    std::string data(value);
    LDAPAVA ava{};
    ava.la_attr = {static_cast<ber_len_t>(type.size()), type.data()};
    ava.la_value = {static_cast<ber_len_t>(data.size()), data.data()};
    ava.la_flags = LDAP_AVA_STRING;
    LDAPAVA* rdn[] = {&ava, nullptr};
    LDAPRDN dn[] = {rdn, nullptr};
    char* text = nullptr;
    if (ldap_dn2str(dn, &text, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !text)
        return {};
    std::string result = text;
    ldap_memfree(text);
    return result + "," + std::string(parentDn);
}

bool IsChildDn(std::string_view dn, std::string_view parentDn, std::string_view attribute) {
    ParsedDn child = ParseDn(dn);
    ParsedDn parent = ParseDn(parentDn);
    if (!child || !parent)
        return false;
    size_t count = ComponentCount(child.get());
    if (count != ComponentCount(parent.get()) + 1)
        return false;
    LDAPRDN first = child.get()[0];
    if (!first[0] || first[1] || !SameNoCase(View(first[0]->la_attr), attribute))
        return false;
    // The naming attributes of containers compare without regard to case.
    return SameNoCase(Tail(child.get(), 1), Tail(parent.get(), 0));
}

std::vector<std::pair<std::string, std::string>> FirstDnComponent(std::string_view dn) {
    std::vector<std::pair<std::string, std::string>> pairs;
    ParsedDn parsed = ParseDn(dn);
    if (!parsed || !parsed.get()[0])
        return pairs;
    for (LDAPAVA** ava = parsed.get()[0]; *ava; ++ava) {
        // A value given in its BER form (#...) is not a text we can add back.
        if ((*ava)->la_flags & LDAP_AVA_BINARY)
            return {};
        pairs.emplace_back(std::string(View((*ava)->la_attr)), std::string(View((*ava)->la_value)));
    }
    return pairs;
}
