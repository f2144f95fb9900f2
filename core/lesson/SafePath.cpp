#include "core/lesson/SafePath.h"

namespace glyphory {

bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path == "." || path.front() == '/')
        return false;
    if (path.find('~') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece
            = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty piece ("a//b", "a/") stays inside the folder; only ".." can climb out.
        if (piece == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

std::optional<std::filesystem::path> resolveInside(
    const std::filesystem::path& folder, std::string_view relative)
{
    if (!isSafeRelativePath(relative))
        return std::nullopt;
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return std::nullopt;
    const auto candidate = std::filesystem::weakly_canonical(root / std::filesystem::path(relative), ec);
    if (ec)
        return std::nullopt;
    // Compare piece by piece so that "/a/bundle2" is not taken as inside "/a/bundle".
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (r->empty() && std::next(r) == root.end())
            break; // trailing separator of the root
        if (c == candidate.end() || *r != *c)
            return std::nullopt;
    }
    if (c == candidate.end())
        return std::nullopt; // the folder itself is no file inside it
    return candidate;
}

} // namespace glyphory
