/*
 * Checks and normalises render settings: impossible values that can be narrowed are clamped, while
 * an unsupported output height or preview rate comes back as text for the caller to act on.
 */
#include "render/scene/RenderOptions.h"

#include <algorithm>

namespace glyphory {

const std::vector<RenderOptions::Orientation>& RenderOptions::offeredOrientations()
{
    static const std::vector<Orientation> offered { Orientation::auto_, Orientation::landscape };
    return offered;
}

bool RenderOptions::isLandscape(const std::optional<std::string>& orientation)
{
    // An absent orientation compares unequal to the string, so it gives false.
    return orientation == std::string("landscape");
}

RenderOptions RenderOptions::make(std::filesystem::path outDir)
{
    RenderOptions o;
    o.outDir = std::move(outDir);
    return o;
}

std::optional<std::string> RenderOptions::refusal() const
{
    const auto listed = [](const auto& list, std::int64_t v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    // The small preview heights pass only with fastPreview; the standard four pass either way.
    if (!listed(supportedOutputHeights, outputHeight)
        && !(fastPreview && listed(fastPreviewOutputHeights, outputHeight)))
        return "unsupported output size " + std::to_string(outputHeight) + " (720 | 1080 | 1440 | 2160)";
    if (previewFPS && !(fastPreview && *previewFPS >= 12 && *previewFPS <= 60))
        return "previewFPS " + std::to_string(*previewFPS) + " requires fastPreview and 12–60 fps";
    return std::nullopt;
}

std::optional<std::int64_t> RenderOptions::clampedWorkerCount() const
{
    if (!workerCount)
        return std::nullopt;
    return std::clamp<std::int64_t>(*workerCount, 1, 8);
}

std::pair<std::int64_t, std::int64_t> RenderOptions::frameRange(std::int64_t frameCount) const
{
    const std::int64_t count = std::max<std::int64_t>(0, frameCount);
    const std::int64_t end = std::clamp<std::int64_t>(endFrame.value_or(count), 0, count);
    // Both ends are clamped separately, then the start is pulled back to the end, so a reversed
    // range becomes empty: start 50, end 20 of 100 frames gives [20, 20).
    const std::int64_t first = std::clamp<std::int64_t>(startFrame, 0, count);
    return { std::min(first, end), end };
}

} // namespace glyphory
