#pragma once
// Where the selfie stands on the stage for each placement: on the edges and seams of the posed
// photo card and notes sheet (wall spots), on the floor below them, or as the camera panel of
// the side-panel placements. The stage pose asks for one spot per frame; the lesson preview
// asks for every placement at once to show the choices. Pure functions, allocation-free.

#include "core/lesson/LookSettings.h"
#include "render/stage/geometry/StageGeometry.h"

namespace glyphory::stage {

// Width over height of the selfie of a shape; `fallback` (the image's own) without one.
double selfieAspect(std::optional<SelfieShape> shape, double fallback);

// The spot of a wall-group placement on the posed card and sheet of `layout`, projected with
// zoom `scale`; none for `floor`, the side panels or an aspect that is absent or not above 0.
std::optional<QRectF> wallSelfieRect(std::optional<double> aspect, const StageLayout& layout, bool portrait,
    SelfiePlacement placement, double width, double height, double scale, double sizeFactor);

// The selfie lying back on the floor below the cards, centred; `notesHidden` skips the
// clearance above the posed cards' bottom edges.
std::optional<QRectF> floorSelfieRect(std::optional<double> aspect, const StageLayout& layout, bool portrait,
    bool notesHidden, double width, double height, double scale, double sizeFactor);

// The solver's layout the spots are laid out on: the photo alone with the notes hidden when a
// photo rect is given, else the photo beside the notes.
StageLayout spotLayout(bool noteInk, const std::optional<QRectF>& photoRect, double width, double height,
    const QRectF& photoPane, const QRectF& pageRect);

struct SelfieSpotQuery {
    bool noteInk = false; // the lesson has note-page ink
    std::optional<SelfieShape> shape;
    SelfieSize size = SelfieSize::medium;
    std::optional<QRectF> photoRect; // the frame's, when it shows a photo
    bool projected = false; // side-panel spots in posed screen coordinates
    double width = 0, height = 0; // the scene canvas, points
    QRectF photoPane;
    QRectF pageRect;
    double fallbackAspect = 16.0 / 9.0; // used when no shape is set
};

// The spot of every placement that has one, indexed by placement.
struct SelfieSpots {
    std::array<std::optional<QRectF>, 11> spots;
    const std::optional<QRectF>& operator[](SelfiePlacement p) const { return spots[std::size_t(p)]; }
    std::size_t count() const;
};

SelfieSpots selfieSpots(const SelfieSpotQuery& query);

} // namespace glyphory::stage
