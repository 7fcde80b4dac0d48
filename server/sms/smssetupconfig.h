// smssetup.cfg: the SMS web gateway presets the administration tool offers.
// The server hands its smscgisetup element to the tool unchanged and never
// writes the file itself.
#pragma once

#include <string>

#include "common/configfile.h"

class CSmsSetupConfig : public CConfigFile {
  public:
    // Joins "smssetup.cfg" to the program folder and loads it.
    CSmsSetupConfig();

    // The smscgisetup element of database with its whole content, as
    // stored; false when the file has no database or no such element.
    bool GetCgiSetup(std::string& out);
};
