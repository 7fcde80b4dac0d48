#include "server/queue/monitorconfig.h"

CMonitorConfig::CMonitorConfig() : CConfigFile("monitor.cfg") {
    Load(false);
}
