// The text fields of a contact by their wire and attribute names.
#pragma once

#include <array>
#include <string>

#include "server/addressbook/ldapaddressbook.h"

struct ContactField {
    const char* name;
    std::string ContactRecord::*member;
};

const std::array<ContactField, 20>& ContactFields();
