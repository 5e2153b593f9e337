// The two store back ends the service tests run against: a SQLite file in a
// fresh scratch directory, and the PostgreSQL server of the test fixture
// (skipped when the fixture found no server).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "content_hash.h"
#include "scratch_dir.h"
#include "store.h"

namespace Korvane::service::test {

inline std::string PostgresUrl()
{
    const char* file = std::getenv("KORVANE_TEST_POSTGRES_URL_FILE");
    std::string url;
    if (file) {
        std::ifstream in(file);
        std::getline(in, url);
    }
    return url;
}

using korvane_test::ScratchDir;

/// A test that runs once per back end ("sqlite", "postgres"). Asset names
/// carry a prefix of their own, as the PostgreSQL database is shared by all
/// tests.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "postgres") {
            mUrl = PostgresUrl();
            if (mUrl.empty()) {
                GTEST_SKIP() << "no PostgreSQL test server";
            }
        } else {
            mUrl = "sqlite:" + (mDir.Path() / "store.db").string();
        }
        static std::atomic<int> counter{0};
        mPrefix = "t" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                  Sha256Hex(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 8) + "-";
    }

    std::unique_ptr<Store> Open() const { return Store::Open(ParseStoreUrl(mUrl)); }
    std::string Asset(const std::string& name) const { return mPrefix + name; }

    ScratchDir mDir;
    std::string mUrl;
    std::string mPrefix;
};

inline std::string BackendName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace Korvane::service::test
