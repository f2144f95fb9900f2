// The proxy cache's bookkeeping: the content signature a movie is named after, and the trim
// that keeps the folder bounded.

#include "core/json/JsonKit.h"
#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/Base64.h"
#include "core/support/Sha256.h"
#include "core/wire/RenderLook.h"
#include "preview/look/LessonPreviewProxy.h"

#include <QStandardPaths>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

namespace glyphory::preview {

namespace fs = std::filesystem;

namespace {

// Keeps the fraction, so 5 s and 250000000 ns give 5.25 and two writes within one second can still
// differ.
double seconds(const struct timespec& t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Uses lstat, so a symbolic link is described as itself and not as its target; bundleFileLines
// therefore passes links over as not regular files.
struct ::stat statOf(const fs::path& path)
{
    struct ::stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        throw FileError("Cannot read the details of", path, errno);
    return st;
}

bool isHidden(const fs::path& path)
{
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// "<path>-<size>-<modified>" for every regular file that shapes the picture, sorted.
std::string bundleFileLines(const fs::path& bundle)
{
    std::vector<std::string> lines;
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, ec);
    if (ec)
        return {}; // a bundle that cannot be listed adds no lines
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            throw FileError("Cannot list", bundle, ec.value());
        const fs::path& path = it->path();
        if (isHidden(path)) {
            // Without this the walk would skip a hidden folder's own entry but still go down into
            // it.
            it.disable_recursion_pending();
            continue;
        }
        const struct ::stat st = statOf(path);
        if (S_ISDIR(st.st_mode)) {
            // Derived data the renderer and the lesson write themselves.
            const std::string name = path.filename().string();
            // Matched by name at any depth. Counting these folders would change the signature
            // whenever a render wrote into them.
            if (name == "cache" || name == "tap-reduced")
                it.disable_recursion_pending();
            continue;
        }
        // The project enters the signature through its loaded content in signatureText, so merely
        // rewriting the file with a new date changes nothing.
        if (!S_ISREG(st.st_mode) || path.filename() == "project.json")
            continue;
        std::string line = path.string();
        line += '-';
        line += std::to_string(std::int64_t(st.st_size));
        line += '-';
        line += RenderLook::number(seconds(st.st_mtim));
        lines.push_back(std::move(line));
    }
    if (ec)
        throw FileError("Cannot list", bundle, ec.value());
    // Directory order is unspecified; sorting makes an unchanged bundle give the same text each
    // time.
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            joined += '\n';
        joined += lines[i];
    }
    return joined;
}

// The newest modification inside a work folder, the folder itself included.
double newestModification(const fs::path& folder)
{
    // A folder's own date moves when entries are added or removed, not when a file deep inside is
    // written, so the whole tree is looked at. Entries that cannot be read are passed over, and a
    // listing error ends the walk with the newest date found so far.
    double newest = seconds(statOf(folder).st_mtim);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct ::stat st { };
        if (::lstat(it->path().c_str(), &st) == 0)
            newest = std::max(newest, seconds(st.st_mtim));
    }
    return newest;
}

} // namespace

// Joins what decides the movie's content into one text, so a change in any part leads to another
// name. Throws when the project cannot be loaded or a file's details cannot be read.
std::string LessonPreviewProxy::signatureText(const fs::path& bundle, RenderOptions::Orientation orientation,
    bool removePenTaps, std::int64_t height, std::optional<std::int64_t> fps)
{
    std::string text = "preview-composite-";
    text += RenderLook::version;
    // A missing rate counts as 30, so asking for 30 and leaving it out give the same signature.
    text += '-' + std::to_string(height) + '-' + std::to_string(fps.value_or(30)) + '-';
    // Resolved as text only: "/a/b/../c/" becomes "/a/c/", and the loop below cuts it to "/a/c".
    // The size test keeps a lone "/" whole.
    text += fs::absolute(bundle).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    text += '-';
    text += json::rawValue(orientation);
    text += removePenTaps ? "-true" : "-false";
    const std::string project = json::dumpCompact(toJson(ProjectBundle(bundle).loadProject()));
    text += base64Encode(reinterpret_cast<const std::uint8_t*>(project.data()), project.size());
    text += bundleFileLines(bundle);
    return text;
}

std::string LessonPreviewProxy::signature(const fs::path& bundle, RenderOptions::Orientation orientation,
    bool removePenTaps, std::int64_t height, std::optional<std::int64_t> fps)
{
    // The hash has a fixed length however long the text grows, which suits a file name.
    return sha256Hex(signatureText(bundle, orientation, removePenTaps, height, fps));
}

// First lists the folder, then deletes, so nothing is removed while the iterator runs. `keeping`
// and `activeWork` are compared as plain paths, so they must be spelled the way listing `folder`
// yields them.
void LessonPreviewProxy::trimCache(
    const fs::path& folder, const fs::path& keeping, const fs::path& activeWork)
{
    struct Movie {
        fs::path path;
        std::int64_t size = 0;
        double modified = 0;
    };
    std::vector<Movie> movies;
    std::vector<fs::path> staleWork;
    const double now = double(std::time(nullptr));
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw FileError("Cannot list", folder, ec.value());
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            throw FileError("Cannot list", folder, ec.value());
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (path.extension() == ".mp4") {
            const struct ::stat st = statOf(path);
            movies.push_back({ path, std::int64_t(st.st_size), seconds(st.st_mtim) });
        } else if (name.rfind("work-", 0) == 0 && path != activeWork) {
            struct ::stat st { };
            // A folder a crash left is swept once nothing in it has changed for a while.
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                && now - newestModification(path) > staleWorkSeconds)
                staleWork.push_back(path);
        }
    }
    if (ec)
        throw FileError("Cannot list", folder, ec.value());
    for (const fs::path& work : staleWork) {
        // A folder that cannot be removed now is left for a later trim.
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    // Oldest first, so the movies written last survive longest.
    std::stable_sort(
        movies.begin(), movies.end(), [](const Movie& a, const Movie& b) { return a.modified < b.modified; });
    // Includes the movie being kept, so the total can stay above the limit when that one alone
    // exceeds it. Were the limit 100, movies of 40, 50 and 30 from oldest to newest would total
    // 120; deleting the 40 leaves 80 and the loop stops.
    std::int64_t total = 0;
    for (const Movie& m : movies)
        total += m.size;
    for (const Movie& m : movies) {
        if (total <= cacheLimitBytes)
            break;
        if (m.path == keeping)
            continue;
        // A movie already gone is as good as deleted, so its size still comes off the total.
        if (::unlink(m.path.c_str()) != 0 && errno != ENOENT)
            throw FileError("Cannot delete", m.path, errno);
        total -= m.size;
    }
}

fs::path LessonPreviewProxy::defaultCacheFolder()
{
    // Qt answers an empty string when it cannot determine the location; the system's temporary
    // folder then stands in. The path is only put together here, not created.
    fs::path base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
    if (base.empty())
        base = fs::temp_directory_path();
    return base / "app.glyphory.studio" / "preview-proxy";
}

} // namespace glyphory::preview
