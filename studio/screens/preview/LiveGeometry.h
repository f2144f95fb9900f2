#pragma once
// Where things lie in the live preview's two panes, as pure functions of the tablet's latest
// samples and the pane sizes. Samples come from the tablet, so every number is checked for
// finiteness here: a value that cannot place anything gives an empty rectangle or the neutral
// value, never a NaN that would reach a painter.
//
// Pure; any thread.

#include "core/lesson/TimelineSamples.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace glyphory::studio::live {

// Widths of the source pane and the notes pane in an area `width` wide with 12 points between
// them. `hidden` runs from 0 (notes shown) to 1 (notes hidden) while the change animates.
struct PaneWidths {
    double source = 0;
    double notes = 0;
    bool operator==(const PaneWidths&) const = default;
};
constexpr double paneSpacing = 12;
PaneWidths paneWidths(double width, bool notesOnly, double hidden);

// The part of a web page the tablet shows, in page points.
struct WebWindow {
    double top = 0;
    double height = 0;
    bool operator==(const WebWindow&) const = default;
};
WebWindow liveWebWindow(const std::optional<WebScrollSample>& sample, double pageHeight);

// The live video time of a source: the sample's position advanced at its rate since it arrived
// (`receivedAt` and `now` on the same uptime clock), never negative or NaN, at most `duration`.
double liveVideoTime(const std::optional<VideoPlaybackSample>& sample, std::optional<double> receivedAt,
    double now, std::optional<double> duration);

// A time put on the 1/30 s frame grid (downwards); negative and non-finite times give 0.
double frameGridTime(double time);

// The picture of size `image` fitted into `pane`, centred. With `reduced` (the tablet hides its
// notes) it fits a smaller centred box: 80 % (portrait pane) or 88 % of the width, 88 % of the
// height. Zero-sized for unusable sizes.
QRectF sourceRect(QSizeF image, QSizeF pane, bool reduced);

// A web page's placement: the visible window fitted like a picture, and the whole page placed
// so that its window coincides with it.
struct WebPlacement {
    QRectF source;
    QRectF page;
};
WebPlacement webPlacement(QSizeF page, WebWindow window, QSizeF pane, bool reduced);

// The note page of aspect `aspect` (width / height) fitted and centred in `pane`; empty for
// unusable numbers.
QRectF notePageRect(double aspect, QSizeF pane);

// The source pane's viewport as a transform: the focus point moved to the pane's centre and
// everything `zoom` times larger. None when the viewport cannot zoom (absent, zoom not above 0,
// or any number not finite), which leaves the pane unzoomed.
struct PaneZoom {
    double zoom = 1;
    QPointF focus;
    QPointF centre;
    QPointF map(QPointF p) const { return centre + zoom * (p - focus); }
};
std::optional<PaneZoom> paneZoom(
    const std::optional<ViewportSample>& viewport, const QRectF& source, QSizeF pane);

// The note page's zoom and centre: zoom 1 for a non-finite or non-positive zoom, centre 0.5
// for a non-finite coordinate.
struct NoteZoom {
    double zoom = 1, cx = 0.5, cy = 0.5;
    bool operator==(const NoteZoom&) const = default;
};
NoteZoom noteZoom(const std::optional<ViewportSample>& viewport);

// The magnifier lens in pane points: its centre (following a zoomed pane) and radius, and its
// magnification. None when it is hidden or any of its numbers is unusable.
struct Lens {
    QPointF centre;
    double radius = 0;
    double magnification = 1;
};
std::optional<Lens> lensOf(const std::optional<MagnifierSample>& magnifier, const QRectF& source,
    const std::optional<PaneZoom>& zoom);

} // namespace glyphory::studio::live
