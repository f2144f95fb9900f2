/*
 * Works out, for a time t, where the panes lie and what the recorded viewport and magnifier show.
 * splitPanes divides the canvas from the layout samples, and finishLayout turns that split into
 * the final photo and page rectangles. The viewport and magnifier functions interpolate between
 * recorded samples, and their motion variants take several samples across a shutter interval, or
 * return an empty list when nothing moves enough. The functions keep no state between calls, and
 * the sample lists must be sorted by time because they are searched by halving.
 */
#include "render/scene/SceneSampling.h"

#include <cmath>

namespace glyphory::scene {

namespace {

constexpr double paneGap = 12; // points between the photo and the note pane
constexpr double hideSeconds = 0.3; // the note pane's hide and show animation

// Eases with zero slope at both ends: 0.25 gives about 0.16 and 0.5 gives 0.5. Expects u within
// 0…1, so callers clamp first.
double smoothstep(double u)
{
    return u * u * (3 - 2 * u);
}

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

double lerp(double a, double b, double m)
{
    return a + (b - a) * m;
}

} // namespace

// Scales the size to the largest that fits in r, enlarging if needed, and centres it: 400 × 300 in
// an 800 × 800 square at the origin gives 800 × 600 at y = 100.
QRectF fit(const QSizeF& size, const QRectF& r)
{
    const double w = size.width(), h = size.height();
    // Written as a negated test so that NaN sizes also end here and return r unchanged.
    if (!(w > 0 && h > 0 && r.width() > 0 && r.height() > 0))
        return r;
    const double k = std::min(r.width() / w, r.height() / h);
    const QPointF c = r.center();
    return { c.x() - w * k / 2, c.y() - h * k / 2, w * k, h * k };
}

// The aspect is width over height, 0.75 when none is given. In 1200 × 800 the height limits the
// page, giving 600 × 800 centred at x = 300.
QRectF canvasPageRect(std::optional<double> aspect, const QRectF& r)
{
    const double a = aspect.value_or(0.75);
    if (!(a > 0) || !(r.width() > 0 && r.height() > 0))
        return r;
    const double height = std::min(r.height(), r.width() / a);
    const double width = a * height;
    const QPointF c = r.center();
    return { c.x() - width / 2, c.y() - height / 2, width, height };
}

// A rectangle too small for the margin on both sides gives an empty one instead of negative sizes.
QRectF insetRect(const QRectF& r, double d)
{
    if (r.width() < 2 * d || r.height() < 2 * d)
        return {};
    return { r.x() + d, r.y() + d, r.width() - 2 * d, r.height() - 2 * d };
}

// Half of one frame's time: 1/60 s at 30 fps. A rate below 1 counts as 1, which avoids dividing by
// zero.
double shutterInterval(const RenderCanvas& canvas)
{
    return 0.5 / double(std::max<std::int64_t>(canvas.fps, 1));
}

bool LayoutInputs::sidePanel() const
{
    return (selfiePlacement == SelfiePlacement::sidePanel
               || selfiePlacement == SelfiePlacement::sidePanelFull)
        && aspect != LessonAspect::tall;
}

// Picks the layout sample in force at t and derives from it the hidden progress, the direction of
// the split and the two panes. The photo pane does not yet grow as the notes hide; finishLayout
// adds that.
PaneSplit splitPanes(const LayoutInputs& in, double t, bool canvasSource)
{
    static const std::vector<LayoutSample> none;
    const std::vector<LayoutSample>& layouts = in.layouts ? *in.layouts : none;
    const LayoutSample* sample = nullptr;
    const LayoutSample* previous = nullptr;
    if (!layouts.empty()) {
        const std::size_t k = countAt(layouts, t);
        // Before the first sample that sample already applies, and with no previous one there is
        // nothing to animate from.
        sample = &layouts[k >= 1 ? k - 1 : 0];
        if (k >= 2)
            previous = &layouts[k - 2];
    }
    const bool side = in.sidePanel();

    PaneSplit out;
    if (canvasSource) {
        out.notesHidden = 1;
    } else if (in.notesOnly) {
        out.notesHidden = 0;
    } else {
        const bool hides = sample && sample->notesHidden.value_or(false);
        out.notesHidden = hides ? 1 : 0;
        // Animates only when the hidden state differs from the previous sample's. For a hide at 10
        // s, t = 10.15 is halfway, so the progress is 0.5; a show runs the same curve backwards.
        if (sample && previous && hides != previous->notesHidden.value_or(false)) {
            const double s = smoothstep(clamp01((t - sample->t) / hideSeconds));
            out.notesHidden = hides ? s : 1 - s;
        }
    }
    if (!(side || in.hasNoteStrokes || canvasSource))
        out.notesHidden = 1; // a lesson without note ink has no note pane to show

    // A tall lesson is always portrait; then an explicit orientation option decides, and only auto
    // follows the recorded sample.
    if (in.aspect == LessonAspect::tall)
        out.portrait = true;
    else if (in.orientation == RenderOptions::Orientation::landscape)
        out.portrait = false;
    else if (in.orientation == RenderOptions::Orientation::portrait)
        out.portrait = true;
    else
        out.portrait = sample && sample->portrait;
    // The side panel fixes the photo's share at two thirds and ignores the recorded split.
    const double split = side ? 0.6666666666666666 : sample ? sample->split : 0.65;

    const double W = in.tall ? in.tall->content.width() : double(in.canvas.width);
    const double H = in.tall ? in.tall->content.height() : double(in.canvas.height);
    if (in.notesOnly && !side) {
        out.photoPane = QRectF(0, 0, 0, 0);
        out.notePane = QRectF(0, 0, W, H);
        return out;
    }
    // Both panes get the full content size here, with the note pane placed 64 points beyond the
    // content's right edge.
    if (in.tall) {
        out.photoPane = QRectF(0, 0, W, H);
        out.notePane = QRectF(W + 64, 0, W, H);
    } else if (out.portrait) {
        const double p = split * std::max(H - paneGap, 0.0);
        out.photoPane = QRectF(0, 0, W, p);
        out.notePane = QRectF(0, p + paneGap, W, std::max(H - paneGap - p, 0.0));
    } else {
        // The gap is taken off before splitting, so both panes and the gap add up to W: 1920 at
        // 0.65 gives 1240.2, 12 and 667.8.
        const double p = split * std::max(W - paneGap, 0.0);
        out.photoPane = QRectF(0, 0, p, H);
        out.notePane = QRectF(p + paneGap, 0, std::max(W - paneGap - p, 0.0), H);
    }
    return out;
}

// Expects the split made from the same inputs and canvasSource by splitPanes, since it reuses its
// hidden progress and panes.
PaneLayout finishLayout(const LayoutInputs& in, const PaneSplit& split, bool canvasSource,
    std::optional<double> canvasAspect, std::optional<QSizeF> pictureSize)
{
    const double W = in.tall ? in.tall->content.width() : double(in.canvas.width);
    const double H = in.tall ? in.tall->content.height() : double(in.canvas.height);
    const double h = split.notesHidden;
    const bool side = in.sidePanel();

    QRectF photoPane = split.photoPane;
    // As the notes hide, the photo pane moves from its split position to a centred card; at
    // progress 0.5 it is midway. The card takes the picture's shape first, so a fully hidden note
    // pane leaves no slack around the picture.
    if (!in.tall && h > 0 && !canvasSource && !side) {
        QRectF card = split.portrait ? QRectF(0.1 * W, 0.06 * H, 0.8 * W, 0.88 * H)
                                     : QRectF(0.06 * W, 0.06 * H, 0.88 * W, 0.88 * H);
        if (pictureSize)
            card = fit(*pictureSize, card);
        photoPane = QRectF(lerp(photoPane.x(), card.x(), h), lerp(photoPane.y(), card.y(), h),
            lerp(photoPane.width(), card.width(), h), lerp(photoPane.height(), card.height(), h));
    }

    PaneLayout layout;
    layout.photoPane = photoPane;
    layout.notePane = split.notePane;
    if (canvasSource)
        layout.photoRect = canvasPageRect(canvasAspect, photoPane);
    else if (pictureSize)
        layout.photoRect = fit(*pictureSize, photoPane);

    // In a notes-only lesson with a side panel the page goes into the larger photo pane.
    const QRectF target = in.notesOnly && side ? photoPane : split.notePane;
    const QRectF inset = insetRect(target, in.notePageAspect ? 8 : 16);
    // Only the ratio matters, because fit scales it to the inset area.
    const QSizeF page = in.notePageAspect ? QSizeF(*in.notePageAspect, 1) : QSizeF(3, 4);
    layout.pageRect = fit(page, inset);
    layout.notePageAspect = in.notePageAspect;
    layout.notesOnly = in.notesOnly;
    layout.notesHiddenProgress = h;
    return layout;
}

// Gives the view at t from the last sample at or before it, blended towards the next one. With
// `since` set and `all` false, earlier samples are left out, so a new showing doesn't inherit the
// previous view.
std::optional<ViewportSample> viewportAt(
    const std::vector<ViewportSample>& samples, std::optional<double> since, bool all, double t)
{
    // The showing's samples are a tail of the sorted list, so the cut is one more search.
    auto first = samples.begin();
    if (!all && since) {
        // One millisecond of tolerance keeps a sample stamped just before the showing began.
        const double from = *since - 0.001;
        first = std::lower_bound(
            samples.begin(), samples.end(), from, [](const ViewportSample& e, double v) { return e.t < v; });
    }
    // Comparisons with NaN are false, so the search below would otherwise run to the end and
    // return the last sample.
    if (!(t == t))
        return std::nullopt;
    const auto last = std::upper_bound(
        first, samples.end(), t, [](double v, const ViewportSample& e) { return v < e.t; });
    if (last == first)
        return std::nullopt;
    ViewportSample v = *(last - 1);
    if (last != samples.end()) {
        const ViewportSample& n = *last;
        const double g = n.t - v.t;
        if (g > 0) {
            // Samples less than 0.25 s apart are joined linearly. Across a longer gap the view
            // holds and eases over the last 0.12 s: between samples at 1 and 3 it stays put until
            // 2.88 and is halfway at 2.94.
            const double m = g < 0.25 ? (t - v.t) / g : smoothstep(clamp01((t - (n.t - 0.12)) / 0.12));
            v.zoom = lerp(v.zoom, n.zoom, m);
            v.cx = lerp(v.cx, n.cx, m);
            v.cy = lerp(v.cy, n.cy, m);
        }
    }
    v.zoom = std::isfinite(v.zoom) ? std::max(v.zoom, 1.0) : 1.0;
    // Half the visible span as a fraction of the picture. Keeping the centre this far from each
    // edge stops the view leaving the picture: zoom 2 allows 0.25…0.75, zoom 1 only 0.5.
    const double e = 0.5 / v.zoom;
    const auto keep = [e](double c) { return std::min(std::max(std::isfinite(c) ? c : 0.5, e), 1 - e); };
    v.cx = keep(v.cx);
    v.cy = keep(v.cy);
    return v;
}

std::vector<ViewportSample> viewportMotionSamples(const std::vector<ViewportSample>& samples,
    std::optional<double> since, bool all, double t, double shutter)
{
    std::vector<ViewportSample> out;
    // Six evenly spaced times from half a shutter before t to half after. Times without a view are
    // skipped, so the result can be shorter than six.
    for (int k = 0; k <= 5; ++k)
        if (auto v = viewportAt(samples, since, all, (k / 5.0 - 0.5) * shutter + t))
            out.push_back(*v);
    return out;
}

std::vector<ViewportSample> viewportMotion(const std::vector<ViewportSample>& samples,
    std::optional<double> since, bool all, double t, double shutter)
{
    // Only the two ends are compared; if either has no view or they nearly match, the empty result
    // means no motion.
    const auto a = viewportAt(samples, since, all, t - shutter / 2);
    const auto b = viewportAt(samples, since, all, t + shutter / 2);
    if (!a || !b)
        return {};
    if (std::abs(b->zoom - a->zoom) > 0.00001 || std::hypot(b->cx - a->cx, b->cy - a->cy) > 0.00001)
        return viewportMotionSamples(samples, since, all, t, shutter);
    return {};
}

std::vector<ViewportSample> noteViewportMotion(const std::vector<ViewportSample>& pageSamples,
    const ViewportSample& current, double t, const QRectF& pageRect, const RenderCanvas& canvas)
{
    const double sigma = shutterInterval(canvas);
    const auto a = viewportAt(pageSamples, std::nullopt, true, t - sigma / 2);
    const auto b = viewportAt(pageSamples, std::nullopt, true, t + sigma / 2);
    if (!a || !b)
        return {};
    const double z = current.zoom;
    // The edges of the currently visible part, in fractions of the page; their four combinations
    // are its corners.
    const double xs[2] = { current.cx - 0.5 / z, current.cx + 0.5 / z };
    const double ys[2] = { current.cy - 0.5 / z, current.cy + 0.5 / z };
    double travel = 0;
    for (const double X : xs)
        for (const double Y : ys) {
            // How far one corner moves on screen between the two ends, in pixels: its offset from
            // the view's centre, magnified by the zoom.
            const double dx
                = pageRect.width() * canvas.scale * ((X - b->cx) * b->zoom - (X - a->cx) * a->zoom);
            const double dy
                = pageRect.height() * canvas.scale * ((Y - b->cy) * b->zoom - (Y - a->cy) * a->zoom);
            travel = std::max(travel, std::hypot(dx, dy));
        }
    if (!(travel > 0.000001))
        return {};
    // Shortens the sampled interval so that the corner travel stays near 40 pixels at most: a
    // travel of 100 gives 0.4 of the shutter.
    const double c = std::min(40 / travel, 1.0);
    std::vector<ViewportSample> out;
    for (int i = 0; i <= 5; ++i)
        if (auto v = viewportAt(pageSamples, std::nullopt, true, t + (i / 5.0 - 0.5) * sigma * c))
            out.push_back(*v);
    return out;
}

// None before the first sample or while the latest one is hidden.
std::optional<MagnifierSample> magnifierAt(const std::vector<MagnifierSample>& samples, double t)
{
    const std::size_t k = countAt(samples, t);
    if (k == 0)
        return std::nullopt;
    const MagnifierSample& c = samples[k - 1];
    if (!c.visible)
        return std::nullopt;
    MagnifierSample out = c;
    out.t = t;
    if (k < samples.size()) {
        const MagnifierSample& n = samples[k];
        const double g = n.t - c.t;
        // Blends only towards a visible sample at most 0.25 s ahead; otherwise the current values
        // hold until the next sample.
        if (n.visible && g > 0 && g <= 0.25) {
            const double m = (t - c.t) / g;
            out.x = lerp(c.x, n.x, m);
            out.y = lerp(c.y, n.y, m);
            out.radius = lerp(c.radius, n.radius, m);
            out.zoom = lerp(c.zoom, n.zoom, m);
        }
    }
    return out;
}

std::vector<MagnifierSample> magnifierMotion(
    const std::vector<MagnifierSample>& samples, double t, double shutter)
{
    std::vector<MagnifierSample> out;
    out.reserve(6);
    for (int i = 0; i <= 5; ++i) {
        auto m = magnifierAt(samples, t - shutter / 2 + i * shutter / 5);
        // One hidden moment drops the whole motion, so past the loop all six entries exist and
        // out[5] is valid.
        if (!m)
            return {};
        out.push_back(*m);
    }
    // Adds the centre's movement to the change in radius; a change of zoom alone doesn't count as
    // motion.
    const double d
        = std::hypot(out[5].x - out[0].x, out[5].y - out[0].y) + std::abs(out[5].radius - out[0].radius);
    if (!(d > 0.0005))
        return {};
    return out;
}

} // namespace glyphory::scene
