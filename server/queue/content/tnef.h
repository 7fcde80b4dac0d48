// Conversion of MS-TNEF messages (attachments wrapped in winmail.dat) into
// ordinary multipart/mixed messages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/queue/store/deliverycommit.h"

// True when the header file carries "X-MS-TNEF-Correlator:".
bool IsTnefMessage(const std::filesystem::path& header);

// Rebuilds the queued message in place: its text part and the attachments
// found in the TNEF stream become the parts; every header field but the
// content fields is kept. The new header and msg replace the old ones
// together, through the context's commit. False, with the files untouched,
// when the message holds no TNEF part or any step fails (also for a
// malformed stream).
bool ConvertTnefMessage(const DeliveryContext& context, const std::filesystem::path& header,
                        const std::filesystem::path& msg);
