// Which mailbox entries lie in a domain administrator's range: the rule
// behind public mailboxes and mail rules.
#include "adminfixture.h"
#include "server/adminsvc/adminrange.h"

TEST_F(AdminFixture, AddressEntriesInRangeNeverReachOutsideByWildcard) {
    AdminIdentity admin{"dadmin", 1, {"a.com", "MAIN.com"}};
    struct Case {
        const char* entry;
        bool inRange;
    } cases[] = {
        {"ann@a.com", true},      {"ANN@A.COM", true},   {"@a.com", true},
        {"*@a.com", true},        {" ann@a.com ", true}, {"ann", true},
        {"ann@b.com", false},     {"@b.com", false},     {"*", false},
        {"ann*", false},          {"ann@*", false},      {"ann@*.com", false},
        {"x@b.com@a.com", false}, {"ann@", false},       {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inRange, IsAddressInRange(c.entry, admin)) << c.entry;

    EXPECT_TRUE(IsAddressListInRange("", admin));
    EXPECT_TRUE(IsAddressListInRange("ann@a.com;;bob", admin));
    EXPECT_FALSE(IsAddressListInRange("ann@a.com;eve@b.com", admin));
    // Without the primary domain in range, a bare mailbox name is outside.
    AdminIdentity other{"dadmin", 1, {"a.com"}};
    EXPECT_FALSE(IsAddressInRange("ann", other));
}
