/*
 * Parses the text of a mountinfo table and finds the mount that holds a path. A line is first cut
 * into views on the text, and strings with the octal escapes decoded are built only for lines that
 * become entries, so the text must outlive the parsing. The search over parsed entries and the one
 * over raw text share the same longest-prefix rule. That rule compares characters and follows no
 * links, so a path should go through the resolving step before it is looked up.
 */
#include "core/storage/MountTable.h"

#include <climits>
#include <cstdlib>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as octal ("\040").
std::string unescapeOctal(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2])
            && octal(field[i + 3])) {
            // Three octal digits give one byte: "\040" becomes 0 + 4 * 8 + 0 = 32, a space. A
            // backslash without three octal digits after it is copied as it stands.
            out.push_back(static_cast<char>(
                ((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// The fields of one mountinfo line the storage code reads, still escaped.
// Each line: id parent major:minor root mount-point options [optional…] - fstype source super-options
struct RawMount {
    std::string_view device;
    std::string_view mountPoint;
    std::string_view fileSystem;
    std::string_view source;
};

// Takes the field off the front of `line`, so repeated calls walk along it. An empty result means
// only spaces or nothing were left.
std::string_view nextField(std::string_view& line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto stop = line.find(' ');
    const std::string_view field = line.substr(0, stop);
    line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
    return field;
}

bool splitLine(std::string_view line, RawMount& out)
{
    std::string_view f[6];
    for (auto& field : f) {
        field = nextField(line);
        if (field.empty())
            return false;
    }
    // In "36 25 8:1 / /mnt/a rw shared:1 - ext4 /dev/sda1 rw" these are "8:1" and "/mnt/a"; the
    // loop after them skips "shared:1".
    out.device = f[2];
    out.mountPoint = f[4];
    // f[5] holds the options; optional fields follow up to the lone "-".
    for (std::string_view field = nextField(line); field != "-"; field = nextField(line))
        if (field.empty())
            return false;
    out.fileSystem = nextField(line);
    out.source = nextField(line);
    // front() has a character to read because the first loop refused empty fields.
    return !out.fileSystem.empty() && !out.source.empty() && out.mountPoint.front() == '/';
}

MountEntry toEntry(const RawMount& raw)
{
    return MountEntry { unescapeOctal(raw.mountPoint), std::string(raw.fileSystem), std::string(raw.device),
        unescapeOctal(raw.source) };
}

template<typename F> void forEachLine(std::string_view text, F&& f)
{
    RawMount raw;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (splitLine(line, raw))
            f(raw);
    }
}

} // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text)
{
    std::vector<MountEntry> mounts;
    forEachLine(text, [&](const RawMount& raw) { mounts.push_back(toEntry(raw)); });
    return mounts;
}

std::optional<MountEntry> mountOfInText(std::string_view text, std::string_view resolvedPath)
{
    // Only the winning line is turned into an entry: this runs for every upload chunk.
    RawMount best;
    std::size_t bestLength = 0;
    bool found = false;
    // Kept outside the lambda so that the view taken of it below outlives the inner block. `best`
    // keeps the raw views into `text`, which reusing this buffer does not disturb.
    std::string unescaped;
    forEachLine(text, [&](const RawMount& raw) {
        std::string_view mountPoint = raw.mountPoint;
        if (mountPoint.find('\\') != std::string_view::npos) {
            unescaped = unescapeOctal(mountPoint);
            mountPoint = unescaped;
        }
        // A later line over the same mount point is mounted on top of the earlier one.
        if (isPathPrefix(mountPoint, resolvedPath) && (!found || mountPoint.size() >= bestLength)) {
            best = raw;
            // The decoded length counts: "/mnt/My\040Drive" is 16 characters raw but 13 decoded,
            // and the raw figure would skew the comparison.
            bestLength = mountPoint.size();
            found = true;
        }
    });
    if (!found)
        return std::nullopt;
    return toEntry(best);
}

bool isPathPrefix(std::string_view folder, std::string_view path)
{
    // Root is decided before the trailing slash is cut, which would leave it empty; an empty path
    // is not below it.
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    if (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    // For "/mnt/Drive" the character at index 10 decides: "/mnt/Drive/a" has a slash there and
    // matches, "/mnt/Drive2" does not.
    return path.size() >= folder.size() && path.substr(0, folder.size()) == folder
        && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::optional<MountEntry> mountOf(std::string_view resolvedPath, const std::vector<MountEntry>& mounts)
{
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        // A later line over the same mount point is mounted on top of the earlier one.
        if (isPathPrefix(m.mountPoint, resolvedPath)
            && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

fs::path resolvedFolderPath(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    fs::path existing = absolute;
    fs::path rest;
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(existing.c_str(), buffer) != nullptr) {
            fs::path out(buffer);
            if (!rest.empty())
                out = (out / rest).lexically_normal();
            return out;
        }
        if (!existing.has_relative_path())
            return absolute;
        // With only /mnt/a present, /mnt/a/b/c gathers "c", then "b/c", which is joined to the
        // real path of /mnt/a.
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
}

std::optional<MountEntry> MountTable::mountOf(const fs::path& resolvedPath) const
{
    // The qualified name is needed, as the member hides the free function.
    return glyphory::mountOf(resolvedPath.native(), mounts());
}

MountTable& MountTable::system()
{
    static SystemMountTable table;
    return table;
}

} // namespace glyphory
