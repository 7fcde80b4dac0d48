// The queue's settings refresh: the delivery settings of the store and what
// the layers above keep of their own (worker pool, connections per host,
// content check lists, watch rules).
#pragma once

// Always true.
bool LoadDeliverySettings();
