// libFuzzer target: the DNS reply parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "server/dns/dnsmessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDnsMessage message;
    message.ParseReply(data, size);
    for (const auto* list : {&message.answers, &message.authority, &message.additional})
        for (const auto& record : *list)
            record->Clone()->Format();
    if (size > 0) {
        CDnsPacket packet(data, size);
        packet.ReadName(data[0] % size);
        packet.ReadCharString(data[size - 1] % size);
    }
    return 0;
}
