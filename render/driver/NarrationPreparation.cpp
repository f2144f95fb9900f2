// The narration a render plays: existing files only, pen taps removed, loudness normalised.

#include "render/driver/LessonRenderer.h"

#include "core/lesson/SafePath.h"
#include "render/narration/NarrationNormalizer.h"
#include "render/narration/NormalizedNarrationCache.h"
#include "render/narration/WritingNoiseSuppressor.h"
#include "render/scene/LessonScene.h"
#include "render/video/RenderWarnings.h"

#include <QLoggingCategory>

#include <map>
#include <system_error>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(lcRender, "app.glyphory.studio.Render")
}

// An unsafe path, an unreadable file and an empty one end the same way: a warning, and false so
// that the caller drops the segment.
bool LessonRenderer::checkNarration(const AudioSegment& segment, const std::filesystem::path& bundle)
{
    if (const auto file = resolveInside(bundle, segment.path)) {
        std::error_code ec;
        // The error_code form reports a missing file through ec instead of throwing, so one absent
        // recording does not end the render.
        const auto size = std::filesystem::file_size(*file, ec);
        if (!ec && size > 0)
            return true;
    }
    renderWarning("narration file missing: " + segment.path + " — exporting without it");
    return false;
}

// Works in three steps: drop the segments without a usable file, remove pen taps if asked, then
// normalise each distinct path. The result keeps the order of the kept segments, which matters
// because NarrationMix lets the later entry win an overlap.
std::vector<NarrationSegment> LessonRenderer::prepareNarration(
    const LessonScene& scene, const RenderOptions& options)
{
    const auto& bundle = scene.bundleURL();
    std::vector<AudioSegment> kept;
    for (const auto& s : scene.audioSegments())
        if (checkNarration(s, bundle))
            kept.push_back(s);
    if (!kept.empty() && options.removePenTaps) {
        std::vector<Stroke> strokes = scene.data().photoAll;
        strokes.insert(strokes.end(), scene.data().noteAll.begin(), scene.data().noteAll.end());
        kept = WritingNoiseSuppressor::process(
            kept, scene.audioSegments(), bundle, strokes, scene.startT(), scene.duration());
    }
    // Each file is normalised once, however many segments name it; a failure keeps the file.
    std::map<std::string, NarrationSegment> done;
    std::vector<NarrationSegment> out;
    for (const auto& s : kept) {
        // Keyed by path: two segments naming a.wav at 0 s and 12 s cause one normalisation and
        // give two output entries.
        auto it = done.find(s.path);
        if (it == done.end()) {
            NarrationSegment use = NarrationSegment::fromLesson(s);
            try {
                const auto file = NarrationNormalizer::sharedCache().normalized(bundle, s.path).result();
                // A renderCache segment resolves only from an absolute path. Both fields change
                // after the normalised file is in hand, so a failure before that leaves the
                // lesson's own path and origin in use.
                use.path = std::filesystem::absolute(file).lexically_normal().string();
                use.origin = NarrationSegment::Origin::renderCache;
            } catch (const std::exception& e) {
                qCCritical(lcRender, "narration normalization failed for %s: %s — muxing the original audio",
                    s.path.c_str(), e.what());
            }
            it = done.emplace(s.path, use).first;
        }
        // The stored entry carries the start of the first segment that named the file, so each
        // copy takes its own segment's start.
        NarrationSegment placed = it->second;
        placed.startT = s.startT;
        out.push_back(std::move(placed));
    }
    return out;
}

} // namespace glyphory
