/*
 * Turns the names and paths an upload brings into ones that can be written to disk. Paths are
 * accepted or refused as they stand, while a lesson name is rewritten character by character into
 * a folder name that then takes a suffix per attempt. A new lesson's completion walks those
 * candidates from 0 and hands each free one to the no-replace move, where false means the next one
 * is tried. Nothing is remembered between calls.
 */
#include "core/intake/IncomingPaths.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

bool isSafeIncomingPath(std::string_view path)
{
    if (!ProjectBundle::isSafeRelativePath(path))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view piece = path.substr(start, end - start);
        // Empty pieces come from doubled or trailing slashes: "a/" gives "a", then a last round
        // with start equal to the size, which is why the loop runs on <=.
        if (piece.empty() || piece.front() == '.' || piece.size() > 255)
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

namespace {

// Length of the UTF-8 sequence starting with `lead`; 1 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    // 0xC0 and 0xC1 could only begin overlong forms and 0x80 to 0xBF only continue a sequence, so
    // they fall through to 1.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    return 1;
}

} // namespace

std::optional<std::string> lessonFolderName(std::string_view lessonName)
{
    if (!ProjectBundle::isSafeRelativePath(lessonName) || lessonName.find('/') != std::string_view::npos)
        return std::nullopt;
    std::size_t first = 0;
    while (first < lessonName.size() && lessonName[first] == '.')
        ++first;
    std::string out;
    for (std::size_t i = first; i < lessonName.size();) {
        const auto c = static_cast<unsigned char>(lessonName[i]);
        const std::size_t n = sequenceLength(c);
        bool whole = i + n <= lessonName.size();
        for (std::size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<unsigned char>(lessonName[i + k]) & 0xC0) == 0x80;
        std::string piece;
        if (!whole || (n == 1 && c >= 0x80))
            piece = "-"; // a broken UTF-8 byte
        else if (n == 1
            && (c < 0x20 || c == 0x7F
                || std::string_view("\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos))
            piece = "-";
        else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(lessonName[i + 1]) < 0xA0)
            piece = "-"; // C1 control characters
        else
            piece.assign(lessonName.substr(i, n));
        // A broken sequence gives up one byte only, and the next byte is judged afresh: E2 82 41
        // becomes "--A", keeping the letter.
        const std::size_t step = whole ? n : 1;
        // Tested before appending, so no character is split: at 199 bytes a three-byte character
        // would make 202, and the name ends at 199.
        if (out.size() + piece.size() > maxLessonFolderNameBytes)
            break;
        out += piece;
        i += step;
    }
    // Done after the cut, which can itself leave a space or dot at the end.
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty())
        return std::nullopt;
    return out;
}

std::string lessonFolderCandidate(const std::string& name, int k)
{
    std::string suffix;
    if (k == 1)
        suffix = " (iPad)";
    else if (k >= 2)
        suffix = " (iPad " + std::to_string(k) + ")";
    return name + suffix + std::string(ProjectBundle::extension);
}

bool moveFolderNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    try {
        return renameNoReplace(from, to);
    } catch (const FileError& e) {
        if (e.errnoValue() != EINVAL && e.errnoValue() != ENOSYS && e.errnoValue() != EOPNOTSUPP)
            throw;
    }
    // The file system has no no-replace rename: an exclusive mkdir claims the name, and a rename
    // of a folder over an empty folder of ours replaces only that claim.
    if (::mkdir(to.c_str(), 0755) != 0) {
        if (errno == EEXIST)
            return false;
        throw FileError("Cannot create", to, errno);
    }
    // If something has been put into the claimed folder meanwhile, the rename fails and those
    // contents stay.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Kept before rmdir, which may set errno itself.
        const int err = errno;
        ::rmdir(to.c_str());
        throw FileError("Cannot move " + from.string() + " to", to, err);
    }
    return true;
}

} // namespace glyphory
