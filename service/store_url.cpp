#include "store_url.h"

#include <stdexcept>

namespace Korvane::service {

StoreUrl ParseStoreUrl(std::string_view text)
{
    if (text.empty()) {
        throw std::invalid_argument("the store URL is empty");
    }
    if (text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("the store URL holds a NUL byte");
    }
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (text.starts_with(scheme)) {
            if (text.size() == scheme.size()) {
                // libpq would take an empty URI as "connect with the defaults".
                throw std::invalid_argument("the PostgreSQL URL names no server or database");
            }
            return {StoreUrl::Kind::Postgres, std::string(text)};
        }
    }
    constexpr std::string_view kSqlite = "sqlite:";
    if (text.starts_with(kSqlite)) {
        text.remove_prefix(kSqlite.size());
        if (text.empty()) {
            throw std::invalid_argument("the SQLite store URL names no file");
        }
    }
    return {StoreUrl::Kind::Sqlite, std::string(text)};
}

}  // namespace Korvane::service
