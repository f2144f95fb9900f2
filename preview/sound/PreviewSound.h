#pragma once
// What the preview's sound is made on: the one mixer and clock its players run on, the registry
// every player is entered in, and the folder of the preview audio cache. Handed to the lesson
// preview model (PreviewCollaborators::sound) and to the builders, so tests use their own.
//
// Threads: made on the main thread; everything it names must outlive its users.

#include <filesystem>

namespace glyphory::preview {

class PlaybackMixer;
class PlaybackRegistry;
class PreviewClock;

struct PreviewSound {
    PlaybackMixer& mixer;
    // Players' ticks and the timing lines; the same time base as the model's clock, since the
    // lines measure from the model's load start.
    PreviewClock& clock;
    PlaybackRegistry& registry;
    // The preview audio cache (previewAudioCacheFolder() for the application).
    std::filesystem::path cacheFolder;
};

} // namespace glyphory::preview
