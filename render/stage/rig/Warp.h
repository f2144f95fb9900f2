#pragma once
// Resampling one image onto a target through a homography: the stage's core pixel operation.
//
// The homography maps image pixel coordinates to target pixel coordinates (pixel i covers
// [i, i+1], row vectors; see DisplayList.h). Samples are bilinear with 8 fraction bits, taps
// outside the image transparent, blended source-over. A map whose perspective moves no corner
// by more than 1/8 px from the affine map through the other three corners steps linearly
// along each row; a perspective map is computed exactly every 8 pixels and stepped linearly
// between (the samples along each step are drawn eight at a time, see WarpSpan.h); an identity
// up to a whole-pixel shift (possibly upside down) copies rows. Rows are
// split over the pool.

#include "render/stage/Mat4.h"

#include <QImage>
#include <QRect>

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace glyphory {

class RowPool;

// The target pixels the image can touch through the map, within `clip`; empty when none (or
// when a corner lies behind the eye).
QRect warpBounds(const QImage& image, const Mat4& homography, const QRect& clip);

// Draws `image` through `homography` onto `target` inside `clip` at `opacity`. With `nearest`,
// an unscaled map at a fractional offset snaps to whole pixels. `content`, when given, holds
// every pixel of the image that is not transparent (contentBounds()): samples reaching none of
// it are passed over, with the same bytes. Returns whether the affine or row-copy path was taken.
bool warpImage(QImage& target, const QRect& clip, const QImage& image, const Mat4& homography, double opacity,
    bool nearest, RowPool& pool, const QRect* content = nullptr);

// The smallest rect holding every pixel of a premultiplied ARGB32 image that is not fully
// transparent (all 32 bits zero); empty when there is none. Other formats: the whole image.
QRect contentBounds(const QImage& image);

// Source-over of whole rows: target row y shows image row y − ty (ty − 1 − y when mirrored),
// shifted right by dx, inside `clip`.
void blendImageRows(QImage& target, const QRect& clip, const QImage& image, int dx, int ty, bool mirrored,
    double opacity, RowPool& pool);

// Whether warpImage draws through this map by copying rows (no resampling).
bool isRowCopy(const Mat4& homography, bool nearest);

// The shift of a row-copy map: target row y shows image row y − ty (ty − 1 − y when mirrored),
// moved right by dx. Absent when the map needs resampling.
struct RowShift {
    int dx = 0;
    int ty = 0;
    bool mirrored = false;
};
std::optional<RowShift> rowShift(const Mat4& homography, bool nearest);

// Per image row, the columns [first, second) of its longest run of transparent pixels, which a
// blend can pass over; an empty run where the longest is short.
using ClearRuns = std::vector<std::pair<int, int>>;
ClearRuns clearRuns(const QImage& image);

// One image of a row-copy group: premultiplied ARGB32, drawn at `opacity`; `clear`, when
// given, the image's clearRuns().
struct RowCopy {
    const QImage* image = nullptr;
    RowShift shift;
    double opacity = 1;
    const ClearRuns* clear = nullptr;
};
// Blends the copies in order, row by row in one pass, so each target row is read and written
// once while it is in cache (the stage's full-frame vignette and grain); the bytes are those
// of blendImageRows for each copy in turn.
void blendRowCopies(QImage& target, const QRect& clip, std::span<const RowCopy> copies, RowPool& pool);

// How far (target pixels) the image's fourth corner lies from where the affine map through
// the corners (0,0), (w,0) and (0,h) puts it.
double affineDeviation(const Mat4& homography, double width, double height);

} // namespace glyphory
