/*
 * Ties a rendered movie to the lesson it was made from through a second file that holds a hash of
 * the project. A caller takes the hash with renderFingerprint, lets renderCacheUsable compare it
 * with the stored one, and after a new render hands movie and hash to keepRenderCache. Nothing
 * here checks that the two belong together, so the hash must be of the project state the movie was
 * rendered from.
 */
#include "core/tabletexport/RenderCache.h"

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"
#include "core/wire/RenderLook.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstdio>

namespace glyphory {
namespace fs = std::filesystem;

namespace {

// Bumped whenever what the fingerprint covers changes, so older fingerprints stop matching.
constexpr std::string_view kFingerprintFormat = "render-fingerprint-1";

} // namespace

fs::path renderCachePath(const fs::path& lessonExportFolder, const MacExportRequestPayload& request)
{
    return lessonExportFolder
        / (std::to_string(request.outputHeight) + "-" + RenderLook::key(request) + ".mp4");
}

fs::path renderFingerprintPath(const fs::path& cache)
{
    return fs::path(cache).concat(".fingerprint");
}

std::string renderFingerprint(const fs::path& bundle)
{
    json::Json document = toJson(ProjectBundle(bundle).loadProject());
    document.erase("title");
    // Keys come out sorted, so equal documents give equal text whatever order the file had.
    const std::string canonical = document.dump();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const std::string_view part :
        { kFingerprintFormat, RenderLook::version, std::string_view(canonical) }) {
        hash.addData(QByteArrayView(part.data(), static_cast<qsizetype>(part.size())));
        // The line end separates the parts; without it "ab" + "c" and "a" + "bc" would hash alike.
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result().toHex().toStdString();
}

bool renderCacheUsable(const fs::path& cache, const std::string& fingerprint)
{
    std::error_code ec;
    // `ec` is tested last because a failing file_size does not return 0 but the largest value,
    // which would pass as non-empty.
    if (!fs::is_regular_file(cache, ec) || fs::file_size(cache, ec) == 0 || ec)
        return false;
    const auto file = renderFingerprintPath(cache);
    const auto size = fs::file_size(file, ec);
    // A fingerprint is 64 hex characters, so anything above 256 bytes is refused before it is read
    // into memory.
    if (ec || size > 256)
        return false;
    try {
        return !fingerprint.empty() && readWholeFile(file) == fingerprint;
    } catch (const FileError&) {
        return false;
    }
}

void keepRenderCache(const fs::path& joinedMovie, const fs::path& cache, const std::string& fingerprint)
{
    const auto file = renderFingerprintPath(cache);
    std::error_code ec;
    fs::remove(file, ec);
    // Removing a file that is not there sets no error, so a first render passes here.
    if (ec)
        throw FileError("Cannot remove", file, ec.value());
    if (::rename(joinedMovie.c_str(), cache.c_str()) != 0)
        throw FileError("Cannot move " + joinedMovie.string() + " to", cache, errno);
    writeFileAtomically(file, fingerprint);
}

} // namespace glyphory
