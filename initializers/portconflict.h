// Who holds a port the server wants: found from /proc, with the systemd unit
// the process belongs to. Only a unit the user agreed to stop is ever touched.
#pragma once

#include <string>
#include <sys/types.h>

struct PortHolder {
    pid_t pid = 0;     // 0 when no owner can be seen
    std::string name;  // executable name
    std::string unit;  // the ".service" unit of the process, "" when none
    bool ours = false; // this program folder's Dorvex or a child of it
};

// The holder of the listening TCP port on the address (or on every address).
PortHolder FindPortHolder(int port, const std::string& address);

// "postfix (PID 812, unit postfix.service)"; "an unknown program" without an owner.
std::string DescribePortHolder(const PortHolder& holder);

// The unit of a process from its control group, "" when it has none.
std::string UnitOfProcess(pid_t pid);

// systemctl stop, then systemctl disable, of a unit; logged to the system
// log. True when the unit is no longer active afterwards.
bool StopAndDisableUnit(const std::string& unit);
