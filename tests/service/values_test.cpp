#include <gtest/gtest.h>

#include "content_hash.h"
#include "measurement_row.h"
#include "store_url.h"

namespace Korvane::service {
namespace {

TEST(StoreUrl, FormsAndErrors)
{
    using K = StoreUrl::Kind;
    struct Case {
        const char* text;
        K kind;
        const char* target;
    };
    const Case cases[] = {
        {"korvane.db", K::Sqlite, "korvane.db"},
        {"sqlite:/var/lib/k.db", K::Sqlite, "/var/lib/k.db"},
        {"sqlite:rel/k.db", K::Sqlite, "rel/k.db"},
        {"postgresql://u@h:5432/db", K::Postgres, "postgresql://u@h:5432/db"},
        {"postgres://h/db", K::Postgres, "postgres://h/db"},
        {"./postgresql.db", K::Sqlite, "./postgresql.db"},
    };
    for (const Case& c : cases) {
        const StoreUrl u = ParseStoreUrl(c.text);
        EXPECT_EQ(u.kind, c.kind) << c.text;
        EXPECT_EQ(u.target, c.target) << c.text;
    }
    EXPECT_EQ(ParseStoreUrl(kDefaultStoreUrl).target, "korvane.db");
    for (std::string_view bad : std::initializer_list<std::string_view>{"", "sqlite:", "postgresql://", std::string_view("a\0b", 3)}) {
        EXPECT_THROW(ParseStoreUrl(bad), std::invalid_argument) << bad;
    }
}

TEST(ContentHash, KnownDigests)
{
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(std::string("\0\xff", 2)), Sha256Hex(std::string("\0\xff", 2)));
    EXPECT_NE(Sha256Hex(std::string("\0", 1)), Sha256Hex(""));
}

TEST(IsoTime, ParsesTheFormsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        int64_t ms;
    };
    const Case good[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00", 0},
        {"1970-01-01 00:00:01.5", 1500},
        {"1970-01-01T00:00:00.123456789Z", 123},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1970-01-01T00:00:00-0130", 5'400'000},
        {"1970-01-01T00:00:00+02", -7'200'000},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-02-29T12:00:00Z", 1'709'208'000'000},
        {"2026-12-25T12:00:00.000Z", 1'798'200'000'000},
    };
    for (const Case& c : good) {
        EXPECT_EQ(ParseIsoTime(c.text), c.ms) << c.text;
    }
    for (const char* bad : {"", "2026", "2026-12-25", "2026-12-25T12:00", "2026-13-01T00:00:00",
                            "2026-02-29T00:00:00", "2026-12-25T24:00:00", "2026-12-25T12:60:00",
                            "2026-12-25T12:00:00.", "2026-12-25T12:00:00.1234567890", "2026-12-25T12:00:00ZZ",
                            "2026-12-25T12:00:00+1", "2026-12-25T12:00:00+24:00", "2026-12-25T12:00:00 Z",
                            "2026-12-25X12:00:00", "+026-12-25T12:00:00", "1e10"}) {
        EXPECT_FALSE(ParseIsoTime(bad).has_value()) << bad;
    }
    for (int64_t ms : {int64_t{0}, int64_t{-1}, int64_t{1'798'200'000'123}, int64_t{-62'167'219'200'000},
                       int64_t{253'402'300'799'999}}) {
        EXPECT_EQ(ParseIsoTime(FormatIsoTime(ms)), ms) << ms;
    }
    EXPECT_EQ(FormatIsoTime(1'798'200'000'123), "2026-12-25T12:00:00.123Z");
    EXPECT_THROW(FormatIsoTime(253'402'300'800'000), std::out_of_range);
}

TEST(AssetName, AllowedCharactersAndLength)
{
    EXPECT_TRUE(IsValidAssetName("T1"));
    EXPECT_TRUE(IsValidAssetName("cable-end_3.north"));
    EXPECT_TRUE(IsValidAssetName(std::string(128, 'z')));
    for (std::string bad : {std::string(), std::string(129, 'z'), std::string("a b"), std::string("../x"),
                            std::string("a/b"), std::string("\xc3\xa4"), std::string("a\0", 2), std::string("a%2F")}) {
        EXPECT_FALSE(IsValidAssetName(bad)) << bad;
    }
}

}  // namespace
}  // namespace Korvane::service
