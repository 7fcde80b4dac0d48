#include "server/adminsvc/adminvalues.h"

#include "common/textchecks.h"
#include "platform/codepage.h"
#include "server/adminsvc/adminhandlers.h"

bool RequestNumbersInRange(CXmlDoc& request, std::initializer_list<AdminNumberRule> rules) {
    bool ok = true;
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        for (const AdminNumberRule& rule : rules) {
            if (tag != rule.field)
                continue;
            std::optional<int64_t> value = data.empty() ? 0 : ParseWholeNumber(data);
            ok = ok && value && *value >= rule.least && *value <= rule.most;
        }
    });
    return ok;
}

bool RequestTextIsUtf8(const CXmlDoc& request) {
    // Markup is ASCII, so the decoded document is valid exactly when every text and attribute is.
    std::u16string ignored;
    return Utf8ToUtf16(CXmlDoc::DecodeEntities(request.GetDoc()), ignored);
}
