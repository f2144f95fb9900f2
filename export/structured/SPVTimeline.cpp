// The view events of a structured export: the lesson's six sample lists turned into timeline
// events. Layout, magnifier and video playback keep only their changes.

#include "export/structured/SPVMapper.h"

#include <algorithm>
#include <cmath>

namespace glyphory::SPVMapper {
namespace {

using Kind = SPVTimelineEvent::Kind;

template<class T> const std::vector<T>& orEmpty(const std::optional<std::vector<T>>& list)
{
    static const std::vector<T> empty;
    return list ? *list : empty;
}

struct MagnifierValues {
    double x = 0, y = 0, radius = 0, zoom = 0;
    // NaN never equals itself, so a value that is not a number always counts as a change.
    bool operator==(const MagnifierValues&) const = default;
};

} // namespace

std::vector<SPVTimelineEvent> timeline(const Project& project, const std::vector<SPVSource>& sources,
    const std::unordered_map<Uuid, std::size_t>& index, double t0)
{
    std::vector<SPVTimelineEvent> events;
    const auto event = [&](double t, Kind kind) -> SPVTimelineEvent& {
        SPVTimelineEvent e;
        e.t = exportTime(t, t0);
        e.type = kind;
        events.push_back(std::move(e));
        return events.back();
    };
    // The exported id of a source UUID; none when the lesson has no such source.
    const auto resolve = [&](const Uuid& id) -> const std::string* {
        const auto found = index.find(id);
        if (found == index.end() || found->second >= sources.size())
            return nullptr;
        return &sources[found->second].id;
    };

    // 1. Source shown (no UUID: the notes).
    for (const SourceShow& s : orEmpty(project.sourceTimeline)) {
        const std::string* id = nullptr;
        if (s.sourceID && !(id = resolve(*s.sourceID)))
            continue;
        auto& e = event(s.t, Kind::sourceShown);
        if (id)
            e.source = *id;
    }

    // 2. Notes pane shown or hidden: the first sample and every change.
    std::optional<bool> lastHidden;
    for (const LayoutSample& s : orEmpty(project.layout)) {
        const bool hidden = s.notesHidden.value_or(false);
        if (lastHidden == hidden)
            continue;
        event(s.t, hidden ? Kind::notesHidden : Kind::notesShown);
        lastHidden = hidden;
    }

    // 3. Viewport, every resolvable sample.
    for (const ViewportSample& s : orEmpty(project.viewport)) {
        const std::string* id = nullptr;
        if (s.sourceID && !(id = resolve(*s.sourceID)))
            continue;
        auto& e = event(s.t, Kind::viewport);
        if (id)
            e.source = *id;
        e.zoom = rounded(s.zoom, 3);
        e.cx = rounded(s.cx, 4);
        e.cy = rounded(s.cy, 4);
    }

    // 4. Magnifier: on, off, and moves that survive rounding.
    MagnifierValues lastMagnifier; // meaningful while the magnifier is on
    bool magnifierOn = false;
    for (const MagnifierSample& s : orEmpty(project.magnifier)) {
        const MagnifierValues v { rounded(s.x, 4), rounded(s.y, 4), rounded(s.radius, 1),
            rounded(s.zoom, 2) };
        if (!s.visible) {
            if (magnifierOn)
                event(s.t, Kind::magnifierOff);
            magnifierOn = false;
            continue;
        }
        if (magnifierOn && lastMagnifier == v)
            continue;
        auto& e = event(s.t, magnifierOn ? Kind::magnifierUpdate : Kind::magnifierOn);
        e.zoom = v.zoom;
        e.x = v.x;
        e.y = v.y;
        e.radius = v.radius;
        magnifierOn = true;
        lastMagnifier = v;
    }

    // 5. Web scroll, every resolvable sample.
    for (const WebScrollSample& s : orEmpty(project.webScroll)) {
        const std::string* id = resolve(s.sourceID);
        if (!id)
            continue;
        auto& e = event(s.t, Kind::webScroll);
        e.source = *id;
        e.scroll_y = rounded(s.scrollY, 1);
        e.viewport_height = rounded(s.viewportHeight, 1);
    }

    // 6. Video playback: a sample that merely continues the previous one (same source, same
    // rate, within 0.25 s of where that one would have played to) makes no event.
    std::optional<VideoPlaybackSample> lastVideo;
    for (const VideoPlaybackSample& s : orEmpty(project.videoPlayback)) {
        const std::string* id = resolve(s.sourceID);
        if (!id)
            continue;
        bool continues = false;
        if (lastVideo && lastVideo->sourceID == s.sourceID && lastVideo->rate == s.rate) {
            const double drift
                = std::abs(s.mediaTime - (lastVideo->mediaTime + lastVideo->rate * (s.t - lastVideo->t)));
            continues = drift <= 0.25; // false for NaN
        }
        if (!continues) {
            auto& e = event(s.t, Kind::videoPlay);
            e.source = *id;
            e.media_time = rounded(s.mediaTime, 3); // a position in the video: not raised to 0
            e.rate = rounded(s.rate, 2);
        }
        lastVideo = s;
    }

    std::stable_sort(events.begin(), events.end(),
        [](const SPVTimelineEvent& a, const SPVTimelineEvent& b) { return a.t < b.t; });
    return events;
}

} // namespace glyphory::SPVMapper
