#pragma once
// The canvas overlays every stage rig carries: the vignette and the film grain. They depend on
// the canvas size alone, and at a 1920 × 1080-point canvas they are four million pixels that took
// a new rig (each preview engine makes two, one per quality) tens of milliseconds; so each size
// is made once per process and its pixels shared, read-only, by every rig that asks for it
// (QImage copies share their pixels).
//
// Threads: any; the kept sizes are guarded by one lock that is never held while pixels are made.
// A size asked for while another thread makes it waits for that making.

#include <QImage>

namespace glyphory {

class RowPool;

struct OverlayImages {
    QImage vignette;
    QImage grain;
};

// The overlays of a `width` × `height`-point canvas, made on first use (rows on `pool`) and kept
// for the last few canvas sizes asked for.
OverlayImages overlayImages(double width, double height, RowPool& pool);

// The overlay vignette: black, clear inside 0.45 of the half diagonal, 0.55 alpha at and beyond it.
QImage vignetteImage(double width, double height, RowPool& pool);
// The overlay film grain: faint white and black specks from a fixed seed, the same in every run.
QImage grainImage(double width, double height, RowPool& pool);

} // namespace glyphory
