// What a file's name says: its extension, its directory, and the format of
// signal it selects.
#pragma once

#include <string>

namespace Korvane::io {

/// The formats of a one-signal file.
enum class Format { Raw, Npy, Csv };

/// The format a path's extension selects: .npy, .csv/.txt (any case), else raw.
Format FormatOfPath(const std::string& path);

/// What follows the last dot of the path's last component, ASCII letters in
/// lower case; empty when that component has no dot.
///
///     LowerExtension("a.b/M.NPY") == "npy"; LowerExtension("a.b/c") == ""
std::string LowerExtension(const std::string& path);

/// `name` inside `dir`: one slash between them, none added after an empty
/// `dir` or one ending in a slash.
///
///     JoinPath("d", "x.npy") == "d/x.npy"; JoinPath("", "x.npy") == "x.npy"
std::string JoinPath(const std::string& dir, const std::string& name);

/// The directory that holds `path`, as a path of its own: "" for a bare
/// name (the working directory), "/" for a file in the root, else everything
/// before the last slash. For creating files beside `path`.
///
///     ContainingDirectory("a/b.csv") == "a"; ContainingDirectory("/b") == "/"
std::string ContainingDirectory(const std::string& path);

/// Everything of `path` up to and including its last slash, "" for a bare
/// name: the prefix that makes a name relative to `path`'s directory, kept
/// exactly as the user wrote it (manifest rows name their phase files so).
///
///     DirectoryPrefix("a/m.csv") == "a/"; DirectoryPrefix("m.csv") == ""
std::string DirectoryPrefix(const std::string& path);

/// `path` from the directory `cwd` (absolute) when relative, without "."
/// components, repeated slashes or a slash at the end ("/" stays). ".."
/// stays: it follows symbolic links as the system resolves them.
///
///     AbsolutePath("./data//a.npy", "/srv/run") == "/srv/run/data/a.npy"
std::string AbsolutePath(const std::string& path, const std::string& cwd);

/// `path` as a file named for a reader that starts from the directory
/// `baseDir`: relative to it when `path` lies inside it, else absolute.
/// Relative `path` and `baseDir` are taken from `cwd` as AbsolutePath
/// does. A `baseDir` that is empty is `cwd`.
///
///     PathFromDirectory("out/a.npy", "/srv/run", "out") == "a.npy"
///     PathFromDirectory("data/a.npy", "/srv/run", "out") == "/srv/run/data/a.npy"
std::string PathFromDirectory(const std::string& path, const std::string& cwd, const std::string& baseDir);

/// Throws InputError(path, "embedded null byte") for a path with a NUL byte,
/// which the system would silently cut there ("a.npy\0.csv" would open
/// a.npy). Every reader checks its path with it.
void RefuseNulByte(const std::string& path);

}  // namespace Korvane::io
