#include "paths.h"

#include <algorithm>
#include <string_view>

#include "error.h"

namespace Korvane::io {

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

Format FormatOfPath(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    if (ext == "npy") {
        return Format::Npy;
    }
    if (ext == "csv" || ext == "txt") {
        return Format::Csv;
    }
    return Format::Raw;
}

void RefuseNulByte(const std::string& path)
{
    if (path.find('\0') != std::string::npos) {
        throw InputError(path, "embedded null byte");
    }
}

std::string ContainingDirectory(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string DirectoryPrefix(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string AbsolutePath(const std::string& path, const std::string& cwd)
{
    const std::string joined = !path.empty() && path.front() == '/' ? path : JoinPath(cwd + "/", path);
    std::string out;
    size_t pos = 0;
    while (pos < joined.size()) {
        size_t end = joined.find('/', pos);
        if (end == std::string::npos) {
            end = joined.size();
        }
        const std::string_view component(joined.data() + pos, end - pos);
        if (!component.empty() && component != ".") {
            out += '/';
            out += component;
        }
        pos = end + 1;
    }
    return out.empty() ? "/" : out;
}

std::string PathFromDirectory(const std::string& path, const std::string& cwd, const std::string& baseDir)
{
    const std::string file = AbsolutePath(path, cwd);
    const std::string base = AbsolutePath(baseDir, cwd);
    const std::string prefix = base == "/" ? base : base + "/";
    if (file.size() > prefix.size() && file.starts_with(prefix)) {
        return file.substr(prefix.size());
    }
    return file;
}

}  // namespace Korvane::io
