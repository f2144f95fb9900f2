#pragma once
// Draws a stage display list on the processor into a premultiplied ARGB32 image (a QImage of
// its own or one over a writer's pixel buffer).
//
// Each quad is resampled bilinearly through the inverse of its homography, pixels outside the
// image counting as transparent; a quad whose perspective moves no corner by more than 1/8 px
// from the affine map through its other three corners takes the affine path, and one that is
// an identity up to a whole-pixel shift is blended without resampling. Runs of consecutive
// soft quads are drawn at half resolution and scaled up once; shadows are blurred on a
// decimated silhouette and scaled up by the same warp that places them. Rows are split over
// the pool. One backend is used by one thread at a time.

#include "render/stage/rig/DisplayList.h"

#include <QImage>
#include <QRect>

namespace glyphory {

class RowPool;

class CpuBackend {
public:
    explicit CpuBackend(RowPool& pool) : m_pool(pool) {}

    // False, drawing nothing, when the target is not premultiplied ARGB32 of the list's size.
    bool draw(const DisplayList& list, QImage& target);

    // One quad's image through `homography` onto `target`, source-over at `opacity`, inside
    // `clip` (target pixels). Returns whether the affine path was taken (for checks).
    bool warp(QImage& target, const QRect& clip, const QImage& image, const Mat4& homography, double opacity);

private:
    void drawQuad(QImage& target, const PosedQuad& quad, double scale);
    void drawShadow(QImage& target, const PosedQuad& quad, const Mat4& homography);
    void blendRows(QImage& target, const QRect& clip, const QImage& image, int dx, int ty, bool mirrored, double opacity);
    QRect outputBounds(const QImage& image, const Mat4& homography, const QRect& clip) const;

    RowPool& m_pool;
    QImage m_softScratch;
};

// Corner deviation (output pixels) of the homography from the affine map through the images
// corners (0,0), (w,0) and (0,h): how far the fourth corner lies from where an affine map puts it.
double affineDeviation(const Mat4& homography, double width, double height);

}  // namespace glyphory
