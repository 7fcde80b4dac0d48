// A message a delivery stored in a personal mailbox. Delivery only reports
// it: the owner's notices about it (auto-reply, SMS) are sent by the caller
// that owns the delivery's context.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/accounts/userauthconfig.h"

struct StoredMail {
    UserRecord user;
    std::string sender;
    std::string recipient;
    // The recipient's header, with this delivery's Delivered-To line.
    std::string headerText;
    std::filesystem::path home;
};
using StoredMails = std::vector<StoredMail>;
