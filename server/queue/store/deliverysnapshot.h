// The queue folder, read from the process-wide settings snapshot (the pass
// refreshes it, see LoadDeliverySettings).
#pragma once

#include <filesystem>

// The queue folder of the process (program folder + "queue" until set).
std::filesystem::path GetQueueFolder();
