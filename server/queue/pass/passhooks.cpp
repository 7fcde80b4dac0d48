#include "server/queue/pass/passhooks.h"

#include "server/queue/pass/placewait.h"
#include "server/queue/pass/queueprocess.h"
#include "server/queue/store/queuehooks.h"

void InstallPassHooks() {
    QueueHooks hooks;
    hooks.newMessage = StartDeliveryThread;
    InstallQueueHooks(std::move(hooks));
    InstallPlaceWaits();
}
