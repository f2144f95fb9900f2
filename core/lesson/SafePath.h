#pragma once
// The rule every path taken from a lesson file or from the tablet passes before it is joined to
// a folder, and the helper that resolves such a path while keeping it inside its bundle.

#include <filesystem>
#include <optional>
#include <string_view>

namespace glyphory {

// False for: empty text, ".", an absolute path, any "~", a NUL byte, or a piece (cut at "/")
// that is "..". An empty piece ("a//b", "a/"), a piece "." and one that merely begins with ".."
// are fine: none of them leaves the folder.
bool isSafeRelativePath(std::string_view path);

// The file `relative` names inside `folder`, or none when the path fails the rule above or,
// with symbolic links resolved as far as the file exists, lands outside the folder.
// The file need not exist.
std::optional<std::filesystem::path> resolveInside(
    const std::filesystem::path& folder, std::string_view relative);

} // namespace glyphory
