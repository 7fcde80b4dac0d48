// The settings a new mailbox takes over from its domain.
#pragma once

#include "common/accounts/domainconfig.h"
#include "common/accounts/userauthconfig.h"

// Copies the domain's message limit, public-info switch, network-store limit,
// service switches, address list and expiry into the new mailbox's record;
// the quotas stay the caller's.
void CopyDomainDefaults(const DomainRecord& domain, UserRecord& user);
