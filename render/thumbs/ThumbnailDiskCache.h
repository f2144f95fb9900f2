#pragma once
// The thumbnail cache inside a lesson bundle: "cache/thumbnails-v2/" holding the frames as
// "f1.jpg" … "f3.jpg" (JPEG, quality 80) and "manifest.json" ({"source", "fingerprint"}), where
// the fingerprint is the base64 SHA-256 of "<project.json mtime in seconds>:<size>:" followed by
// the bytes of "project.json". Frames and manifest are written atomically, the manifest last, so
// a reader sees a whole old or a whole new file, never a torn one.
//
// The folder is the bundle's own: when "cache" or "thumbnails-v2" leads outside the bundle (a
// symbolic link in a hostile lesson) nothing is read or written there. Blocking; any thread.

#include "render/thumbs/ThumbnailFrames.h"

#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

class ThumbnailDiskCache final {
public:
    ThumbnailDiskCache() = delete;

    static constexpr const char* folderName = "cache/thumbnails-v2";
    static constexpr int jpegQuality = 80;

    struct Manifest {
        std::string source;
        std::string fingerprint;
        bool operator==(const Manifest&) const = default;
    };

    // None when "project.json" cannot be read or has no size or modification time.
    static std::optional<std::string> fingerprint(const std::filesystem::path& bundleURL);

    // The cache folder inside the bundle, or none when it would lie outside.
    static std::optional<std::filesystem::path> folder(const std::filesystem::path& bundleURL);
    // Frame file n (1…3).
    static std::optional<std::filesystem::path> frameFile(const std::filesystem::path& bundleURL, int n);

    // The manifest, or none when missing, unreadable or not two strings.
    static std::optional<Manifest> readManifest(const std::filesystem::path& bundleURL);
    // Frame files 1…count that decode, in order (at most 640 pixels on the long side).
    static std::vector<QImage> readFrames(const std::filesystem::path& bundleURL, int count);

    // Writes the frames (at most three) and then, when there is a fingerprint, the manifest.
    // Throws glyphory::Error with the sentence to log ("Cannot save thumbnail cache", a file
    // error); what was written before the failure stays.
    static void write(const std::filesystem::path& bundleURL, const ThumbnailFrames& frames,
        const std::optional<std::string>& fingerprint);
};

} // namespace glyphory
