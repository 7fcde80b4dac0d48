#pragma once

// The service.cfg store: address, port, start mode, time-out, connection limits and address
// filter of each network service.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/configfile.h"

struct ServiceSettings {
    std::string bindip; // width 65; "0.0.0.0" when configured empty
    int32_t port = 0;
    int32_t autorun = 0;
    int32_t control = 0; // address filter: 0 none, 1 deny list, other allow list
    int32_t timeout = 0;
    int32_t maxconnectnum = 0;
    std::string accessip; // ";"-separated, an entry ending in "." is a prefix
    int32_t maxconnectsperip = 0;
    int32_t ipconnectspermin = 0;
    std::string unlimitedip; // ";"-separated, exempt from the per-address limits
};

// Whether the name is the key of one of the services the file holds (any letter case).
bool IsServiceName(std::string_view name);

class CServiceConfig : public CConfigFile {
  public:
    // Joins "service.cfg" to the program folder and loads it.
    CServiceConfig();

    // The settings of the named service. When the file has no element for it yet, fills in
    // the service's defaults and adds them to the file. False only without a "database" element.
    bool GetService(std::string_view name, ServiceSettings& out);
};
