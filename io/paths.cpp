#include "paths.h"

#include <algorithm>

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

}  // namespace Korvane::io
