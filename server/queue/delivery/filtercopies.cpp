#include "server/queue/delivery/filtercopies.h"

#include "common/mailtext.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/store/queuestatus.h"
#include "server/queue/store/queuetext.h"

namespace fs = std::filesystem;

bool DeliverFilterCopies(const DeliveryContext& context, const std::string& deliverTo,
                         const std::string& bounceAddress, const std::string& sender, const fs::path& header,
                         const fs::path& body, StoredMails& stored) {
    WriteLog(QueueLog, "deliver the message to %s.", deliverTo.c_str());
    // Mail from the null sender stays so: a copy of a failure notice must
    // never be answered with another notice.
    std::string envelope = sender == NullSender || sender.empty() ? NullSender : bounceAddress;
    std::string headerText = ReadFileText(header);
    bool delivered = false;
    for (std::string piece : SplitString(deliverTo, ";", true)) {
        if (!IsValidMailAddress(piece))
            continue;
        if (HasDeliveredToLine(headerText, piece)) {
            WriteLog(QueueLog, "the message has been delivered to %s already, no copy", piece.c_str());
            continue;
        }
        std::string info;
        if (DeliverToRecipient(context, envelope, piece, header, body, info, stored) == DeliveryResult::Done)
            delivered = true;
    }
    return delivered;
}
