#pragma once
// A stand-in composer that draws a frame's index instead of the lesson, so the pipeline, the
// writer and the movie can be checked (and timed) frame by frame without the real compositors.
//
// Composite: the upper two thirds hold kBits cells side by side, cell b white when bit b of the
// frame index is set (bit 0 on the left), else black; the lower third is red, green or blue
// for index mod 3. Ink: the same cells, opaque white for a set bit, transparent otherwise.
// A busy time makes each composite cost that much CPU time of its thread, like a real compositor.

#include "render/pipeline/FrameComposer.h"

#include <atomic>

namespace glyphory {

class FrameIndexComposer final : public FrameComposer {
public:
    static constexpr int kBits = 10;

    explicit FrameIndexComposer(double busySeconds = 0)
        : m_busySeconds(busySeconds)
    { }

    Composite composite(const FrameState& state, int64_t frame, PixelBuffer& into) override;
    void drawInk(const FrameState& state, int64_t frame, PixelBuffer& into) override;

    // A factory making one composer per producer.
    static ComposerFactory factory(double busySeconds = 0);

private:
    const double m_busySeconds;
};

} // namespace glyphory
