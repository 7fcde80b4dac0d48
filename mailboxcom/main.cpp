// Entry points of the Brantix module.
#include "common/dispatch/capi.h"
#include "mailboxcom/maildbinterface.h"

DISPATCH_MODULE_EXPORTS(BrantixModule)
