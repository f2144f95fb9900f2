#pragma once
// The preview's single frames: asks the render engine for the frame at the playhead and hands
// the rendered frame to the picture; reports the first frame's time and where frames come from
// ("live" single frames or the "proxy" movie); starts the proxy movie after the first frame. A
// look change marks the preview as applying until its frame arrives or is abandoned.
//
// Threads: main thread only; engine results arrive there.

#include "preview/model/PreviewState.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace glyphory::preview {

class PreviewFrameRequests final {
public:
    explicit PreviewFrameRequests(PreviewState& state)
        : s(state)
    { }

    // Asks for the frame at the playhead; quality none: scrub while playing or scrubbing. With a
    // reason (the setting being applied) the render time is logged and isApplying clears.
    void request(std::optional<PreviewQuality> quality, std::optional<QString> reason);
    void reportSource(const QString& source);
    // A look change is being applied; cleared by its frame (or when that frame is abandoned).
    void markApplying();
    // A new load: the first frame and the frame source are reported again.
    void restartReports();

private:
    void frameReady(
        std::optional<PreviewFrame> result, std::optional<QString> reason, std::optional<double> start);

    PreviewState& s;
    std::uint64_t m_applyGeneration = 0;
    bool m_reportedFirstFrame = false;
    std::optional<QString> m_reportedFrameSource;
};

} // namespace glyphory::preview
