#pragma once
// What the tablet showed for a source the open lesson does not have yet: selections and the
// latest playback or scroll sample of each such source, kept until the source arrives
// (SessionController::applyPending) and then applied as if just received.
//
// The ids come from the tablet, so each list holds at most `maxSources` ids; past that the
// oldest goes. A plain value; the session controller owns it on the main thread.

#include "core/lesson/TimelineSamples.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace glyphory {

struct PendingLive {
    static constexpr std::size_t maxSources = 256;

    std::deque<Uuid> selections; // in selection order, without repeats
    std::deque<VideoPlaybackSample> videoPlayback; // one per source, by arrival of the latest
    std::deque<WebScrollSample> webScroll; // the same for scroll samples

    // False when `id` was already waiting (nothing changes).
    bool select(const Uuid& id);
    void park(const VideoPlaybackSample& sample);
    void park(const WebScrollSample& sample);
    // Removes the first selection of `id`; whether there was one.
    bool takeSelection(const Uuid& id);
    std::vector<VideoPlaybackSample> takeVideoPlayback(const Uuid& id);
    std::vector<WebScrollSample> takeWebScroll(const Uuid& id);
};

} // namespace glyphory
