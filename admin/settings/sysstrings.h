#pragma once

// The numbered texts of the system setup views (services, system options, system information
// and the index pages of the settings area).

void AddSystemSetupStrings();

// Texts that had no number.
namespace SysText {
inline constexpr int Start = 90800, Stop = 90801, Setup = 90802, ServiceConfiguration = 90803;
inline constexpr int AdminPortNoAnswer = 90804;     // the restarted service did not answer on the new port
inline constexpr int AdminPortAfterRestart = 90805; // saved without a restart
inline constexpr int Browse = 90806, ClearDnsCache = 90807;
} // namespace SysText
