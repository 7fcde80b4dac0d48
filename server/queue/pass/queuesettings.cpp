#include "server/queue/pass/queuesettings.h"

#include "common/configkeys.h"
#include "common/systemconfig.h"
#include "server/queue/content/contentsettings.h"
#include "server/queue/delivery/hostlimit.h"
#include "server/queue/notices/monitorconfig.h"
#include "server/queue/pass/deliverypool.h"
#include "server/queue/store/deliverysnapshot.h"

bool LoadDeliverySettings() {
    LoadQueueStoreSettings();
    int32_t workers = 0, perHost = 0;
    {
        CSystemConfig config;
        CXmlDoc& doc = *config.GetDoc();
        if (FindConfigPath(doc, {"smtpoption", "option"}))
            CConfigKeys()
                .Int("deliverythreads", workers)
                .Int("maxconnectsperhost", perHost)
                .ReadChildren(doc);
    }
    SetDeliveryPoolSize(workers);
    SetHostConnectionLimit(perHost);
    LoadContentCheckLists();
    LoadWatchRules();
    return true;
}
