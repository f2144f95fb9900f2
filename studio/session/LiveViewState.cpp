// The live view: the tablet's playback and scroll positions, and what waits for its source.

#include "studio/session/LiveViewState.h"

#include <algorithm>

namespace glyphory {

namespace {

// Drops the source's earlier sample before checking the size, so an update never pushes out
// another source: with 256 sources waiting, a new sample for one of them leaves 255 and then
// appends. The fresh sample moves to the back, which makes the front the one updated longest ago.
template<class Sample> void parkLatest(std::deque<Sample>& list, const Sample& sample)
{
    std::erase_if(list, [&](const Sample& s) { return s.sourceID == sample.sourceID; });
    if (list.size() >= PendingLive::maxSources)
        list.pop_front();
    list.push_back(sample);
}

// Removes and returns the samples of `id` in list order. The iterator advances only when nothing
// is erased, since `erase` already returns the next element.
template<class Sample> std::vector<Sample> takeAll(std::deque<Sample>& list, const Uuid& id)
{
    std::vector<Sample> taken;
    for (auto it = list.begin(); it != list.end();) {
        if (it->sourceID == id) {
            taken.push_back(*it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

} // namespace

bool PendingLive::select(const Uuid& id)
{
    if (std::find(selections.begin(), selections.end(), id) != selections.end())
        return false;
    // Reached only for a new id, so selecting a waiting one again neither evicts anything nor
    // changes its place.
    if (selections.size() >= maxSources)
        selections.pop_front();
    selections.push_back(id);
    return true;
}

void PendingLive::park(const VideoPlaybackSample& sample)
{
    parkLatest(videoPlayback, sample);
}

void PendingLive::park(const WebScrollSample& sample)
{
    parkLatest(webScroll, sample);
}

bool PendingLive::takeSelection(const Uuid& id)
{
    const auto it = std::find(selections.begin(), selections.end(), id);
    if (it == selections.end())
        return false;
    selections.erase(it);
    return true;
}

std::vector<VideoPlaybackSample> PendingLive::takeVideoPlayback(const Uuid& id)
{
    return takeAll(videoPlayback, id);
}

std::vector<WebScrollSample> PendingLive::takeWebScroll(const Uuid& id)
{
    return takeAll(webScroll, id);
}

} // namespace glyphory
