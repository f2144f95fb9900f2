#pragma once
// The drawing of the live preview's two panes into any painter (the pane items, tests and the
// benchmark all draw through here): the source pane's picture zoomed by the tablet's viewport,
// its strokes and the magnifier lens; the note page with its background and strokes.
//
// Main thread in the application; the functions keep no state of their own beyond the lens
// shadow cache the caller hands in.

#include "studio/screens/preview/LiveGeometry.h"
#include "studio/screens/preview/LiveStrokeLayer.h"

#include "core/lesson/LookSettings.h"

#include <QImage>
#include <QPainter>

#include <filesystem>
#include <optional>

namespace glyphory::studio::live {

// Everything the source pane draws, captured at once.
struct SourcePaneScene {
    QImage picture;
    StrokeList strokes;
    QRectF source; // where the picture (a web page's visible window) lies
    std::optional<QRectF> webPage; // a web source's whole page
    bool clip = false; // web pages are clipped to their window
    bool tiled = false; // the picture is only the visible window
    std::optional<ViewportSample> viewport;
    std::optional<MagnifierSample> magnifier;

    // Where stroke points lie: the whole web page, else the picture.
    QRectF drawingRect() const { return webPage.value_or(source); }
};

// The lens's soft shadow, blurred once per radius and pixel scale and kept.
class LensShadow final {
public:
    // The shadow image and the rectangle (around a lens of `radius` centred at the origin) it
    // covers; none for a lens too large to shade.
    std::optional<std::pair<QImage, QRectF>> disc(double radius, double pixelScale);
    int renders() const { return m_renders; }

private:
    std::optional<std::pair<double, double>> m_key;
    std::optional<std::pair<QImage, QRectF>> m_disc;
    int m_renders = 0;
};

void drawSourcePane(QPainter& painter, const SourcePaneScene& scene, QSizeF pane,
    const StrokeLayerContext& ink, LensShadow& shadow);

// Everything the notes pane draws.
struct NotePageScene {
    double aspect = 0.75;
    std::optional<NotesBackground> background;
    std::optional<QImage> backgroundImage; // a preset's or the lesson's picture
    std::optional<std::filesystem::path> bundle;
    StrokeList strokes;
    std::optional<ViewportSample> viewport;
};

void drawNotePage(QPainter& painter, const NotePageScene& scene, QSizeF pane, const StrokeLayerContext& ink);

} // namespace glyphory::studio::live
