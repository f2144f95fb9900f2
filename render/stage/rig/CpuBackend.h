#pragma once
// Draws a stage display list on the processor into a premultiplied ARGB32 image (a QImage of
// its own or one over a writer's pixel buffer).
//
// Each quad is resampled bilinearly through the inverse of its homography, pixels outside the
// image counting as transparent; a quad whose perspective moves no corner by more than 1/8 px
// from the affine map through its other three corners takes the affine path, and one that is
// an identity up to a whole-pixel shift is blended without resampling. Shadows are blurred on
// a decimated silhouette and drawn as soft quads just below their casters; runs of consecutive
// soft quads are drawn at half resolution (a quarter when all are magnified at least four
// times) and scaled up once. A kept plane's warp passes over the samples that reach none of its
// non-transparent pixels. Consecutive quads drawn by copying rows (vignette and grain) are
// blended in one pass over the rows, passing over each kept image's transparent run. Rows are split over
// the pool. A plane drawn through the same map as in the last frame, a shadow of the same
// pixels (or of a caster whose coverage did not change) and a soft run drawn alike are reused
// from that frame. One backend is used by one thread at a time.

#include "render/stage/rig/DisplayList.h"
#include "render/stage/rig/Warp.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace glyphory {

class RowPool;

class CpuBackend {
public:
    explicit CpuBackend(RowPool& pool)
        : m_pool(pool)
    { }

    // False, drawing nothing, when the target is not premultiplied ARGB32 of the list's size.
    bool draw(const DisplayList& list, QImage& target);

    // One quad's image through `homography` onto `target`, source-over at `opacity`, inside
    // `clip` (target pixels). Returns whether the affine path was taken (for checks).
    // With `nearest`, an unscaled map at a fractional offset snaps to whole pixels.
    bool warp(QImage& target, const QRect& clip, const QImage& image, const Mat4& homography, double opacity,
        bool nearest = false, const QRect* content = nullptr);

private:
    // A quad in drawing order; `slot` tells apart the places one image is drawn in a frame.
    struct Item {
        const PosedQuad* quad;
        int slot;
    };
    void drawImage(QImage& target, const PosedQuad& quad, const Mat4& homography, double opacity, int slot);
    void drawReduced(QImage& target, const std::vector<Item>& items, int factor);
    struct SoftRun;
    // Scales `used` of the reduced image up onto the target; with `keep`, also into its pixels.
    void upscale(QImage& target, const QImage& src, const QRect& used, int factor, SoftRun* keep = nullptr);
    bool shadowQuad(const PosedQuad& quad, int slot, PosedQuad& shadow);
    QImage shadowImage(const PosedQuad& quad, int slot, int& factor, int& pad);
    // The quad's clearRuns(), from its second frame on; null before that and for unkeyed quads.
    const ClearRuns* clearRunsOf(const PosedQuad& quad);
    // The quad's contentBounds(), likewise.
    const QRect* contentOf(const PosedQuad& quad);

    struct Resampled {
        Mat4 map;
        QSize targetSize;
        QImage pixels; // made on the second frame with the same map
        QPoint at;
        bool used = false;
    };
    struct Kept {
        QImage image;
        bool used = false;
    };
    // A run of soft quads as drawn in the last frame, and its scaled-up pixels once it stood still.
    struct SoftRun {
        struct Part {
            std::int64_t sourceKey;
            Mat4 map;
            double opacity;
            int slot;
            bool operator==(const Part&) const = default;
        };
        std::vector<Part> parts;
        int factor = 0;
        QSize targetSize;
        QImage pixels; // made on the second frame with the same run
        QPoint at;
        bool used = false;
    };

    RowPool& m_pool;
    std::unordered_map<int, QImage> m_scratch; // reduced-resolution targets by factor
    // Work kept from the last frame, keyed by source and slot; dropped when a frame skips it.
    std::unordered_map<std::int64_t, Resampled> m_resampled;
    std::unordered_map<std::int64_t, Kept> m_shadows;
    // The last shadow cast from each slot, with the alpha of its decimated caster: a shadow
    // depends on nothing else, so a caster whose pixels changed but not its coverage (a new
    // video frame on an opaque card) keeps its blurred shadow.
    struct Shape {
        std::vector<std::uint8_t> alpha;
        QSize size;
        double sigma = 0;
        QRgb colour = 0;
        QImage blurred;
        bool used = false;
    };
    std::unordered_map<int, Shape> m_shapes; // by slot
    std::unordered_map<std::int64_t, SoftRun> m_softRuns; // by the run's first slot and factor
    // What a source image's pixels give (its clear runs, its content's bounds), kept while the
    // image is drawn.
    template<class T> struct KeptOfSource {
        T value;
        bool found = false;
        bool used = false;
    };
    template<class T, class Find>
    static const T* keptFromSecondFrame(
        std::unordered_map<std::int64_t, KeptOfSource<T>>& kept, std::int64_t sourceKey, Find find);
    std::unordered_map<std::int64_t, KeptOfSource<ClearRuns>> m_clearRuns; // by source
    std::unordered_map<std::int64_t, KeptOfSource<QRect>> m_contents; // by source
};

} // namespace glyphory
