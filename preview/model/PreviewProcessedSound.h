#pragma once
// The preview's processed sound (only with PreviewCollaborators::sound): every load and audio
// setting looks the lesson up in the preview audio cache; a hit plays the cached sound at once,
// a miss prepares it (build, cache export) without holding the caller and then hands over from
// the raw narration, scheduled and crossfaded on the mixer's frame clock.
//
// Threads: main thread only; the lookup and the export run on Qt's global pool.

#include "preview/model/PreviewState.h"
#include "preview/sound/PreviewAudioComposition.h"

#include <QCoroTask>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace glyphory::preview {

class PreviewTransport;

class PreviewProcessedSound final {
public:
    PreviewProcessedSound(PreviewState& state, PreviewTransport& transport)
        : s(state)
        , m_transport(transport)
    { }

    // Plays the cached processed sound of `scene` for the current pen-tap setting when the cache
    // holds it; otherwise starts the preparation and returns without waiting for it. Never fails.
    QCoro::Task<void> load(std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments);
    // A running preparation is dropped (its players are let go as it ends).
    void cancelPreparation();
    bool isPreparing() const { return m_preparation != nullptr; }
    // A preparation or handoff (cancelled or not) still holds players on the sound's mixer.
    bool hasWork() const { return *m_work > 0; }

private:
    QCoro::Task<void> prepare(QPointer<QObject> self, std::shared_ptr<const LessonScene> scene,
        std::vector<AudioSegment> segments, bool removePenTaps, std::optional<std::filesystem::path> cacheURL,
        std::uint64_t generation, std::shared_ptr<bool> cancelled, double started, PreviewLogSink log);
    QCoro::Task<void> swap(QPointer<QObject> self, std::optional<ProcessedAudio> prepared,
        std::uint64_t generation, std::shared_ptr<bool> cancelled, PreviewLogSink log, double started);

    PreviewState& s;
    PreviewTransport& m_transport;
    std::shared_ptr<bool> m_preparation; // the running preparation's cancel flag
    std::shared_ptr<int> m_work = std::make_shared<int>(0); // preparations not yet ended
};

} // namespace glyphory::preview
