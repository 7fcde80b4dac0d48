#include "server/sms/vexosession.h"

#include <gtest/gtest.h>

namespace {

TEST(VexoSessionTest, WordCountOfPlainAndUcs2Texts) {
    struct Case {
        std::string text;
        long words;
    } cases[] = {
        {"a", 1},
        {std::string(70, 'x'), 70},
        // (3 * length - 18) / 8 + 1 for "{UCS2}" + base64.
        {"{UCS2}" + std::string(180, 'A'), 68},
        {"{UCS2}YQBiAGMA", 4},
        {"{UCS2}", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.words, CVexoSession::CountWords(c.text)) << c.text;
}

} // namespace
