#include "common/accounts/domainrule.h"

#include <gtest/gtest.h>

#include "common/accounts/userauthconfig.h"

TEST(DomainRule, EachRuleAdmitsItsDomains) {
    const auto isLocal = [](const std::string& domain) { return domain == "local.test"; };
    struct Case {
        int rule;
        const char* other;
        const char* own;
        bool allowed;
    } cases[] = {
        {1, "a@local.test", "me@own.test", true},
        {1, "a@listed.test", "me@own.test", false},
        {2, "a@LISTED.test", "me@own.test", true},
        {2, "a@local.test", "me@own.test", false},
        {2, "no-domain", "me@own.test", false},
        {3, "a@local.test", "me@own.test", true},
        {3, "a@listed.test", "me@own.test", true},
        {3, "a@else.test", "me@own.test", false},
        {0, "a@OWN.test", "me@own.test", true},
        {0, "a@else.test", "me@own.test", false},
        {0, "no-domain", "me@own.test", false},
        {0, "a@else.test", "me", true}, // an own address without a domain limits nothing
    };
    for (const Case& c : cases) {
        UserRecord account;
        account.allowalldomain = c.rule;
        account.extdomainlist = "other.test;;listed.test";
        EXPECT_EQ(DomainRuleAllows(account, c.other, c.own, isLocal), c.allowed)
            << "rule " << c.rule << " " << c.other << " own " << c.own;
    }
}
