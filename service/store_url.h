// Where the results store lives: the `--db` value, parsed once.
#pragma once

#include <string>
#include <string_view>

namespace Korvane::service {

/// A parsed store location.
struct StoreUrl {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    /// For SQLite the database file's path; for PostgreSQL the whole
    /// connection URI as libpq takes it ("postgresql://user@host:port/db?...").
    std::string target;
};

/// The embedded default: the SQLite file korvane.db in the current directory.
inline constexpr std::string_view kDefaultStoreUrl = "korvane.db";

/// Parses a `--db` value: "postgresql://..." or "postgres://..." is a
/// PostgreSQL connection URI; "sqlite:PATH" or any other text is the path of
/// a SQLite file. Throws std::invalid_argument for an empty value, an empty
/// path after "sqlite:", or a path holding a NUL byte.
///
///     ParseStoreUrl("sqlite:/var/lib/korvane/site.db");   // Sqlite, "/var/lib/korvane/site.db"
///     ParseStoreUrl("postgresql://korvane@db1/site");      // Postgres, the whole text
StoreUrl ParseStoreUrl(std::string_view text);

}  // namespace Korvane::service
