#include "server/smtp/headercheck.h"

#include <gtest/gtest.h>

using Strings = std::vector<std::string>;

TEST(HeaderAddresses, WholeAddresses) {
    struct Case {
        std::string text;
        Strings expected;
    } cases[] = {
        {"Ann Example <ann@x.test>, bob@y.test\r\n", {"ann@x.test", "bob@y.test"}},
        {"\"Smith, John\" <john@x.test>", {"john@x.test"}},                       // ends without a line end
        {"ANN@x.test; ann@X.test, other@x.test", {"ANN@x.test", "other@x.test"}}, // case ignored
        {"no address here, @x.test, a@", {}},
        {std::string(70, 'a') + "@x.test", {}}, // local part too long
    };
    for (const Case& c : cases) {
        Strings out;
        ExtractAddresses(c.text, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(HeaderAddresses, AddressesInParts) {
    struct Case {
        const char* text;
        Strings expected;
    } cases[] = {
        // Each local part keeps the domain of its own address.
        {"alice@y.test, bob@x.test", {"alice@y.test", "bob@x.test"}},
        {"John Smith <jsmith@x.test>", {"jsmith@x.test"}},
        {"\"Bob Jones\" <bob@x.test>; carol@z.test\r\n", {"bob@x.test", "carol@z.test"}},
        // Parts written apart are joined.
        {"alice @y.test", {"alice@y.test"}},
        {"\"alice\" @ y.test", {"alice@y.test"}},
        // A display name is never a local part of the next address.
        {"Bob <@x.test>", {}},
    };
    for (const Case& c : cases) {
        Strings out;
        ExtractAddressesByParts(c.text, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(HeaderAddresses, FieldSelection) {
    const std::string received = "from a by b\r\n\tfor <rcvd@x.test>; Sun, 1 Jan 2023\r\n"
                                 "from c by d for other@x.test\r\n";
    Strings out{"stale@x.test"};
    ExtractHeaderAddresses("to@x.test\r\n", "cc@x.test\r\n", "dt@x.test\r\n", received, "et@x.test\r\n",
                           "xet@x.test\r\n", out, "", 0);
    EXPECT_EQ(out,
              (Strings{"to@x.test", "cc@x.test", "dt@x.test", "rcvd@x.test", "other@x.test", "et@x.test"}));
    ExtractHeaderAddresses("to@x.test", "cc@x.test", "", "", "", "xet@x.test", out, "000001", 0);
    EXPECT_EQ(out, Strings{"xet@x.test"});
    ExtractHeaderAddresses("a @x.test, b@y.test", "", "", "", "", "", out, "1", 1);
    EXPECT_EQ(out, (Strings{"a@x.test", "b@y.test"}));
}
