#pragma once
// The preview audio cache: the processed sound of a lesson, one AAC-in-MPEG-4 (".m4a") file per
// lesson content and pen-tap setting, named by the SHA-256 of a key made of the bundle's path,
// the setting and one line per regular file of the bundle (path, size, modification time). Any
// change of the bundle's own files gives a new name; derived data (hidden items, "cache",
// "tap-reduced"), folders and links do not count. The folder is trimmed to 500,000,000 bytes of
// ".m4a", least recently used first, after every export and every hit.
//
// Stateless; any thread. The walk reads sizes, kinds and dates only, never file contents.

#include "render/media/AudioTimeline.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <QString>

namespace glyphory::preview {

constexpr std::uint64_t kPreviewAudioCacheLimit = 500000000;

// "preview-audio" in "app.glyphory.studio" in the user's cache folder (the temporary folder
// when there is none). Not created here.
std::filesystem::path previewAudioCacheFolder();

// "preview-audio-v2:<bundle>:<true|false><file lines>". Throws FileError when an item found in
// the bundle cannot be examined; a bundle that cannot be walked at all gives no lines.
std::string previewAudioCacheKey(const std::filesystem::path& bundle, bool removePenTaps);

// `folder` / sha256Hex(key) + ".m4a"; throws as previewAudioCacheKey. The file need not exist.
std::filesystem::path previewAudioCacheURL(
    const std::filesystem::path& folder, const std::filesystem::path& bundle, bool removePenTaps);

// Renders `timeline` offline (AudioMixer, then AacEncoder at 48 kHz stereo) into "<UUID>.m4a"
// beside `cacheURL` and moves it there unless a file is there already; the work file is removed
// whatever happens. Never throws: failures are written to `log` ("Preview audio cache
// unavailable: …", "Preview audio cache export failed: …"). Trims the folder afterwards.
// Returns whether a file is at `cacheURL` when it ends.
bool exportPreviewAudio(const media::AudioTimeline& timeline, const std::filesystem::path& cacheURL,
    const std::function<void(const QString&)>& log, std::stop_token stop = {});

// Marks `file` as just used (its modification date becomes now). Failures are ignored.
void touchPreviewAudio(const std::filesystem::path& file);

// Removes ".m4a" files of `folder`, oldest modification first, until they add up to at most
// `limit` bytes; `keeping` (the file in use) stays whatever its age. Failures are ignored.
void trimPreviewAudioCache(const std::filesystem::path& folder, const std::filesystem::path& keeping,
    std::uint64_t limit = kPreviewAudioCacheLimit);

} // namespace glyphory::preview
