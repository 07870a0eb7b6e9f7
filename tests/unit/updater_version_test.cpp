/*
 * Tests parse_version: the parsed results of a list of valid strings must compare in ascending
 * precedence, build metadata after "+" must not affect equality, and malformed strings must be
 * rejected with an error that quotes the input.
 */
#include <gtest/gtest.h>

#include "shell/updater/version.hpp"

using drovane::updater::parse_version;

// Each row is strictly older than the next (semantic-versioning precedence).
TEST(UpdaterVersion, OrdersByPrecedence) {
    const std::vector<std::string> ascending = {
        "0.0.9",       "0.1.0-alpha",      "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta",
        "0.1.0-beta.2", "0.1.0-beta.11",   "0.1.0-rc.1",    "0.1.0",            "0.1.1",
        "0.2.0",       "0.10.0",           "1.0.0",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto older = parse_version(ascending[i]);
        const auto newer = parse_version(ascending[i + 1]);
        // ASSERT ends the test at the first unparsable pair, so the dereferences below never touch
        // an empty result.
        ASSERT_TRUE(older && newer) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_LT(*older, *newer) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*newer, *older) << ascending[i + 1] << " > " << ascending[i];
    }
    // Only what follows "+" differs here, so equality shows build metadata is ignored.
    EXPECT_EQ(*parse_version("1.2.3+build.5"), *parse_version("1.2.3"));
    EXPECT_EQ(*parse_version("1.2.3-rc.1+x"), *parse_version("1.2.3-rc.1"));
}

TEST(UpdaterVersion, RefusesWhatIsNotAVersion) {
    // The last entry is one above the largest component accepted in the ordering test, so numeric
    // parts must not overflow.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                             "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.x", "-1.2.3",
                             "18446744073709551616.0.0"}) {
        const auto parsed = parse_version(text);
        ASSERT_FALSE(parsed.has_value()) << '"' << text << '"';
        // The message repeats the input verbatim between backticks.
        EXPECT_EQ(parsed.error(), std::string("invalid version `") + text + "`");
    }
}
