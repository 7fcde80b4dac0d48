#include "server/queue/store/deliverysnapshot.h"

#include "common/processsettings.h"
#include "server/foundation/serverstate.h"

namespace fs = std::filesystem;

fs::path GetQueueFolder() {
    fs::path folder = GetServerNames().queueFolder;
    return folder.empty() ? GetProgramFolder() / "queue" : folder;
}
