// Entry points of the Video module.
#include "common/dispatch/capi.h"
#include "video/videoctrl.h"

DISPATCH_MODULE_EXPORTS(VideoModule)
