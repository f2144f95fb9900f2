#pragma once
// The keys the flat renderer reuses rasters and whole frames by. Every field compares exactly:
// doubles by ==, so a NaN never matches and a raster keyed by one is rebuilt; rectangles by
// their four numbers; a photo by QImage::cacheKey(), which a new picture never reuses.

#include "render/scene/FrameState.h"

#include <QImage>

#include <optional>
#include <vector>

namespace glyphory::flat {

struct ExactRect {
    double x = 0, y = 0, w = 0, h = 0;
    ExactRect() = default;
    ExactRect(const QRectF& r)
        : x(r.x())
        , y(r.y())
        , w(r.width())
        , h(r.height())
    { }
    bool operator==(const ExactRect&) const = default;
};

inline std::optional<qint64> photoIdentity(const std::optional<QImage>& photo)
{
    if (!photo)
        return std::nullopt;
    return photo->cacheKey();
}

enum class RasterSlot { base, mediaWindow, photoInk, notes, noteInk, noteInkSettled, noteBackground };

struct RasterKey {
    int width = 0;
    int height = 0;
    std::optional<Uuid> sourceID;
    std::optional<qint64> photo;
    std::optional<VideoFrameKey> videoFrame;
    ExactRect photoContent;
    PaneLayout layout;
    std::optional<std::vector<double>> viewport;
    std::optional<NotesBackground> notesBackground;
    std::optional<std::filesystem::path> bundleURL;
    std::vector<Uuid> strokes;
    std::optional<std::vector<double>> web;
    bool canvas = false;
    std::optional<NotesBackground> canvasBackground;
    std::optional<double> windowX, windowY, windowWidth, windowHeight;
    bool operator==(const RasterKey&) const = default;
};

struct LoupeKey {
    double x = 0, y = 0, zoom = 0, radius = 0;
    bool operator==(const LoupeKey&) const = default;
};

struct LayersKey {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    PaneLayout layout;
    std::optional<Uuid> sourceID;
    std::optional<qint64> photo;
    std::optional<VideoFrameKey> videoFrame;
    ExactRect photoContent;
    std::optional<std::vector<double>> viewport;
    std::optional<std::vector<double>> web;
    std::vector<Uuid> photoInk;
    std::vector<Uuid> noteInk;
    std::optional<Uuid> notePageID;
    std::optional<NotesBackground> notesBackground;
    std::optional<std::string> stageBackground;
    std::optional<std::filesystem::path> bundleURL;
    std::optional<std::vector<double>> noteViewport;
    std::vector<std::vector<double>> noteViewportMotion;
    bool canvas = false;
    std::optional<NotesBackground> canvasBackground;
    std::optional<LoupeKey> magnifier;
    std::vector<LoupeKey> loupeMotion;
    bool operator==(const LayersKey&) const = default;
};

struct PhotoImageKey {
    std::optional<Uuid> sourceID;
    std::optional<qint64> photo;
    std::optional<VideoFrameKey> videoFrame;
    ExactRect photoContent;
    std::optional<ExactRect> photoRect;
    ExactRect photoPane;
    std::optional<std::vector<double>> viewport;
    ExactRect visible;
    double scale = 0;
    bool canvas = false;
    std::optional<double> canvasAspect;
    std::optional<NotesBackground> canvasBackground;
    std::optional<std::filesystem::path> bundleURL;
    std::optional<std::vector<double>> web;
    bool operator==(const PhotoImageKey&) const = default;
};

// [zoom, cx, cy] of the viewport followed by those of each motion sample; none without one.
std::optional<std::vector<double>> viewportArray(
    const std::optional<ViewportSample>& viewport, const std::vector<ViewportSample>& motion);
std::optional<std::vector<double>> webArray(const std::optional<WebWindow>& web);

// The ids of a pane's strokes when all its visible ink is settled: every stroke complete by t,
// none a pointer stroke, the "dashed" pen or of the `mistake` role. None otherwise.
std::optional<std::vector<Uuid>> settledStrokeIDs(const std::vector<VisibleStroke>& strokes, double t);

LayersKey layersKey(const FrameState& frame, std::int64_t pixelWidth, std::int64_t pixelHeight,
    const std::vector<Uuid>& photoInk, const std::vector<Uuid>& noteInk);

} // namespace glyphory::flat
