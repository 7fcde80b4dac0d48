#include "server/foundation/saslplain.h"

#include <gtest/gtest.h>

#include <string>

#include "common/digests.h"

namespace {

std::string Message(const std::string& authz, const std::string& user, const std::string& password) {
    return authz + '\0' + user + '\0' + password;
}

} // namespace

// Every field up to its limit is taken whole, whatever the others hold; one
// byte beyond the login name's or the password's limit is malformed, never cut.
TEST(SaslPlain, FieldsUpToTheirLimitsAreTakenWholeAndOneBeyondIsMalformed) {
    const std::string longest(MaxLoginNameLength, 'n'), password(MaxPasswordLength, 'p');
    struct Case {
        std::string message;
        bool taken;
        std::string user, password;
    } cases[] = {
        {Message("", "alice", "secret"), true, "alice", "secret"},
        {Message("alice", "alice", "secret"), true, "alice", "secret"},
        {Message("", std::string(70, 'n'), "secret"), true, std::string(70, 'n'), "secret"},
        {Message("", longest, password), true, longest, password},
        // The longest message of all: its base64 text is exactly the limit.
        {Message(longest, longest, password), true, longest, password},
        {Message("", longest + "x", "secret"), false, "", ""},
        {Message("", "alice", password + "x"), false, "", ""},
        // A third NUL stays in the password, for the account check to refuse.
        {Message("", "alice", std::string("secret\0more", 11)), true, "alice",
         std::string("secret\0more", 11)},
        {Message("", "alice", std::string("secret\0", 7) + std::string(193, 'x')), false, "", ""},
        {"alice", false, "", ""},
        {std::string("\0alice", 6), false, "", ""},
        {Message("", "", ""), true, "", ""},
    };
    for (const Case& c : cases) {
        SaslPlainMessage out;
        const std::string text = EncodeBase64(c.message);
        EXPECT_LE(text.size(), MaxSaslPlainText) << text;
        EXPECT_EQ(c.taken, DecodeSaslPlain(text, out)) << text;
        if (c.taken) {
            EXPECT_EQ(c.user, out.user) << text;
            EXPECT_EQ(c.password, out.password) << text;
        }
    }
    EXPECT_EQ(MaxSaslPlainText, EncodeBase64(Message(longest, longest, password)).size());
}

// A login acts as itself only: an empty authorization identity or its own name, in any letter
// case and with '#' for '@'; any other identity is refused.
TEST(SaslPlain, OnlyAnEmptyOrTheLoginsOwnAuthorizationIdentityIsTaken) {
    const struct {
        const char *authz, *user;
        bool itself;
    } cases[] = {
        {"", "alice", true},
        {"alice", "alice", true},
        {"ALICE@Example.org", "alice@example.org", true},
        {"alice#example.org", "alice@example.org", true},
        {"bob", "alice", false},
        {"alice@other.org", "alice@example.org", false},
        {"alice ", "alice", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.itself, ActsAsItself({c.authz, c.user, "secret"})) << c.authz << " / " << c.user;
}
