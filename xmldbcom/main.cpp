// Entry points of the Tobrel module.
#include "common/dispatch/capi.h"
#include "xmldbcom/xmlparse.h"

DISPATCH_MODULE_EXPORTS(TobrelModule)
