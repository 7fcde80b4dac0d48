#include "admin/domains/domainstrings.h"

#include "admin/kit/kitstrings.h"

namespace {
#define S(id, text)                                                                                          \
    { id, QT_TRANSLATE_NOOP("AdminStrings", text) }
const KitStringEntry kDomainStrings[] = {
    S(61223, "Domain Settings"),
    S(61244, "Domains"),
    S(61245, "Domain Aliases"),
    S(61250, "Domain"),
    S(61251, "Type"),
    S(61252, "Description"),
    S(61253, "NT Authentication Domain"),
    S(61254, "Assigned/Total Mailbox"),
    S(61350, "Assigned/Total Mailbox's Storage"),
    S(62880, "Assigned/Total Netstore's Storage"),
    S(61255, "Primary"),
    S(61256, "Common"),
    S(61551, "Primary"),
    S(61552, "Common"),
    S(61258, "Can't delete the primary domain."),
    S(61260, "Domain"),
    S(61261, "Domain Alias"),
    S(61262, "Domain"),
    S(61272, "The mailbox quota and the netstore quota are must less than 2048MB."),
    S(61328, "Fields domain and domain alias can't be empty."),
    S(61329, "Fields domain alias contains disallowed characters."),
    S(61331, "The domain contains groups and users!  \nPlease delete these groups and users first."),
    S(61332, "Delete domain failure."),
    S(61333, "Domain field can't be empty."),
    S(61334, "Domain field contains disallowable characters."),
    S(61335, "Add domain failure."),
    S(61336, "Modify domain failue."),
    S(61337, "Add domain alias failure."),
    S(61338, "Delete domain alias failure."),
    S(61351, "Mailbox min. quota must be less than the storage of all mailbox."),
    S(61352, "Mailbox min. quota cannot equal zero."),
    S(61563, "The mailbox of receiving invalid mail address can't be empty."),
    S(61564, "The mailbox of receiving invalid mail address contains unexpected characters."),
    S(61582, "NT domain field has been using."),
    S(62910, "md5"),
    S(62911, "sha1"),
    S(62912, "plain"),
    S(62928, "crypt(DES)"),
    // Texts without a number of the old tool.
    S(90100, "Recalculation"),
    S(90101, "The server could not recount the storage of the domains."),
    S(90102, "Domain Alias"),
};
#undef S
} // namespace

void RegisterDomainStrings() {
    KitAddStrings(kDomainStrings);
}
