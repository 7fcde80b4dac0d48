// gateway.cfg: the outside servers the scheduler's tasks talk to. Only the
// ETRN servers are read here so far.
#pragma once

#include <string>
#include <vector>

#include "common/configfile.h"

struct EtrnServer {
    std::string host;        // 64
    std::string domain;      // 512
    std::string description; // 128
    int timeout = 0;         // seconds
    int enable = 0;
    int isauth = 0;
    std::string authuser;     // 64
    std::string authpassword; // 64, decoded
};

class CGatewayConfig : public CConfigFile {
  public:
    CGatewayConfig();
    // Items of database/etrn in file order; false only without a "database" root.
    bool GetEtrnServers(std::vector<EtrnServer>& out);
};
