// The live view: the tablet's playback and scroll positions, and what waits for its source.

#include "studio/session/LiveViewState.h"
#include "studio/session/SessionController.h"

#include <algorithm>

namespace glyphory {

namespace {

template<class Sample> void parkLatest(std::deque<Sample>& list, const Sample& sample)
{
    std::erase_if(list, [&](const Sample& s) { return s.sourceID == sample.sourceID; });
    if (list.size() >= PendingLive::maxSources)
        list.pop_front();
    list.push_back(sample);
}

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

// --- the controller's part -------------------------------------------------------------------

void SessionController::applyVideoPlayback(const VideoPlaybackSample& sample)
{
    putLiveVideoPlayback(sample, now());
    // Its `t` is the lesson time of its reception, also for a sample parked until now.
    if (isRecording())
        changeProject([&](Project& p) {
            if (!p.videoPlayback)
                p.videoPlayback.emplace();
            p.videoPlayback->push_back(sample);
        });
}

void SessionController::applyWebScroll(const WebScrollSample& sample)
{
    putLiveWebScroll(sample);
    if (isRecording())
        changeProject([&](Project& p) {
            if (!p.webScroll)
                p.webScroll.emplace();
            p.webScroll->push_back(sample);
        });
}

void SessionController::applyPending(const Uuid& sourceID)
{
    if (m_pending.takeSelection(sourceID)) {
        Q_EMIT pendingSourceSelectionsChanged();
        setCurrentSourceID(sourceID);
    }
    const auto videos = m_pending.takeVideoPlayback(sourceID);
    if (!videos.empty())
        Q_EMIT pendingVideoPlaybackChanged();
    for (const auto& sample : videos)
        applyVideoPlayback(sample);
    const auto scrolls = m_pending.takeWebScroll(sourceID);
    if (!scrolls.empty())
        Q_EMIT pendingWebScrollChanged();
    for (const auto& sample : scrolls)
        applyWebScroll(sample);
}

} // namespace glyphory
