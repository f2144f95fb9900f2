/*
 * Keeps a lesson's thumbnail frames on disk together with a manifest that ties them to one state
 * of "project.json". A caller takes fingerprint(), hands it to write() with the frames, and later
 * sets the result of readManifest() against a fresh fingerprint; that comparison is left to the
 * caller. Frame and manifest paths go through resolveInside, and a refused path means no result
 * when reading but an error when writing. The readers turn failures into an empty or shorter
 * result, while write() throws.
 */
#include "render/thumbs/ThumbnailDiskCache.h"

#include "core/json/JsonKit.h"
#include "core/lesson/SafePath.h"
#include "core/support/AtomicFile.h"
#include "core/support/Base64.h"
#include "core/support/SafeRead.h"
#include "render/thumbs/QuickThumbnail.h"

#include <QBuffer>
#include <QImageWriter>

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <sys/stat.h>
#include <vector>

namespace glyphory {

namespace {

namespace fs = std::filesystem;

// The shortest text that reads back as the same double; a whole number keeps ".0".
std::string shortestDouble(double value)
{
    // The shortest form of a double needs at most 24 characters, so 64 bytes always suffice and
    // the error code is not looked at.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 1712345678 becomes "1712345678.0", while "1712345678.5" and "1e+30" stay as they are. The
    // "n" leaves "nan" and "inf" without a suffix.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::optional<std::string> ThumbnailDiskCache::fingerprint(const fs::path& bundleURL)
{
    const fs::path file = bundleURL / "project.json";
    struct stat st { };
    // stat follows a symbolic link, so the type checked is that of its target. Directories and
    // pipes are turned away before the read, where a pipe could block.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string bytes;
    try {
        bytes = readWholeFile(file);
    } catch (const FileError&) {
        return std::nullopt;
    }
    // 1712345678 s and 500000000 ns with 2048 bytes give the head "1712345678.5:2048:". At today's
    // dates a double resolves about a quarter of a microsecond, so smaller time differences vanish
    // here; the hashed bytes still tell changed contents apart.
    const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    const std::string head = shortestDouble(mtime) + ":" + std::to_string((long long)st.st_size) + ":";

    // The smart pointer frees the context on every way out, including a digest step that fails
    // halfway through the chain below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), head.data(), head.size()) != 1
        || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1
        || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    // Only the bytes the digest filled are encoded: 32 for SHA-256, not the whole buffer.
    return base64Encode(digest, length);
}

std::optional<fs::path> ThumbnailDiskCache::folder(const fs::path& bundleURL)
{
    return resolveInside(bundleURL, folderName);
}

std::optional<fs::path> ThumbnailDiskCache::frameFile(const fs::path& bundleURL, int n)
{
    return resolveInside(bundleURL, std::string(folderName) + "/f" + std::to_string(n) + ".jpg");
}

std::optional<ThumbnailDiskCache::Manifest> ThumbnailDiskCache::readManifest(const fs::path& bundleURL)
{
    const auto file = resolveInside(bundleURL, std::string(folderName) + "/manifest.json");
    if (!file)
        return std::nullopt;
    try {
        const json::Json j = json::parse(readWholeFile(*file));
        if (!j.is_object())
            return std::nullopt;
        const auto source = j.find("source");
        const auto fingerprint = j.find("fingerprint");
        if (source == j.end() || fingerprint == j.end() || !source->is_string() || !fingerprint->is_string())
            return std::nullopt;
        // Extra keys are ignored; only these two strings are taken over.
        return Manifest { source->get<std::string>(), fingerprint->get<std::string>() };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<QImage> ThumbnailDiskCache::readFrames(const fs::path& bundleURL, int count)
{
    std::vector<QImage> images;
    // A frame that does not load is left out, so positions are not frame numbers: with "f2.jpg"
    // missing, a count of 3 returns f1 and f3 at positions 0 and 1. A count of zero or less
    // returns an empty list.
    for (int n = 1; n <= count; ++n)
        if (const auto file = frameFile(bundleURL, n))
            if (auto image = QuickThumbnail::loadImage(*file))
                images.push_back(std::move(*image));
    return images;
}

void ThumbnailDiskCache::write(
    const fs::path& bundleURL, const ThumbnailFrames& frames, const std::optional<std::string>& fingerprint)
{
    const auto dir = folder(bundleURL);
    if (!dir)
        throw Error("Cannot create thumbnail cache");
    // One level at a time below the bundle, never the bundle itself: a lesson moved to the Trash
    // while its thumbnail was being made must not come back as a folder holding only the cache.
    fs::path level = bundleURL;
    for (const auto& part : fs::path(folderName)) {
        level /= part;
        std::error_code ec;
        // create_directory returns false without an error when the folder already exists, so only
        // false together with an error code is a failure. It makes no parents, which is why a
        // vanished bundle fails at the first level.
        if (!fs::create_directory(level, ec) && ec)
            throw FileError("Cannot create", level, ec.value());
    }
    const int count = std::min<int>(3, int(frames.values.size()));
    for (int n = 1; n <= count; ++n) {
        const auto file = frameFile(bundleURL, n);
        if (!file)
            throw Error("Cannot create thumbnail cache");
        // The JPEG is built in memory first, so an encoder failure leaves the frame file already
        // on disk untouched.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(jpegQuality);
        if (!writer.write(frames.values[std::size_t(n - 1)]))
            throw Error("Cannot save thumbnail cache");
        writeFileAtomically(*file, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
    if (fingerprint) {
        json::Json manifest = json::Json::object();
        manifest["source"] = frames.source;
        manifest["fingerprint"] = *fingerprint;
        const auto file = resolveInside(bundleURL, std::string(folderName) + "/manifest.json");
        if (!file)
            throw Error("Cannot create thumbnail cache");
        writeFileAtomically(*file, json::dumpCompact(manifest));
    }
}

} // namespace glyphory
