#pragma once
// The backend-neutral description of one stage frame: the layer tree flattened into posed
// quads in drawing order. A CPU backend draws it today; a GPU backend can draw the same list.
//
// Pixel convention: image pixel (i, j) covers [i, i+1] x [j, j+1], its centre at (i + 0.5,
// j + 0.5); output pixels likewise. A quad's homography maps image pixel coordinates to
// output pixel coordinates (row vectors, Mat4 with the z row and column unused).

#include "render/stage/Mat4.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class RigLayer;

// The drop shadow of a quad's coverage, in the quad's image space.
struct QuadShadow {
    QColor colour = QColor(0, 0, 0);
    double opacity = 0; // times the quad's opacity
    double dx = 0; // image pixels
    double dy = 0;
    double sigma = 0; // Gaussian sigma in image pixels
};

struct PosedQuad {
    std::string name; // the layer's name, for checks and debugging
    QImage image; // premultiplied ARGB32, the contents rect cut out, the corner mask baked in
    QImage owner; // the layer's image, kept alive when `image` is a window on its pixels
    // Equal for quads showing the same pixels (the layer image, the cut and the corner mask),
    // so a backend can keep work done for one frame for the next.
    std::int64_t sourceKey = 0;
    bool nearest = false; // sample the nearest pixel where the map is an unscaled shift
    Mat4 homography; // image pixels -> output pixels
    double opacity = 1; // product of the layer's and its ancestors' opacities
    std::optional<QuadShadow> shadow;
    bool soft = false;
};

struct DisplayList {
    QSize pixelSize;
    QColor background = QColor(0, 0, 0, 0); // premultiplied fill under everything
    std::vector<PosedQuad> quads;
};

// Flattens the visible tree under `root` (whose local coordinates are output pixels) into a
// display list of `pixelSize`. Hidden layers, fully transparent layers, layers without
// contents and planes seen edge-on or from behind the eye are left out. Siblings are drawn
// in zPosition order (stable), later siblings above earlier ones.
DisplayList buildDisplayList(const RigLayer& root, QSize pixelSize);

// Multiplies the alpha of `image` (premultiplied ARGB32) by a rounded-rect coverage of
// radius `radiusX` x `radiusY` pixels at its corners (anti-aliased). Only corner squares are touched.
void bakeCornerMask(QImage& image, double radiusX, double radiusY);

} // namespace glyphory
