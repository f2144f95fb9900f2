/*
 * Paints a frame number as a row of cells, with a band of colour below them in the composite. Both
 * pictures go through drawBits(), which cuts the width into cells and fills each with fillRect();
 * the composite can first burn CPU time in spin(). The pixels are written straight into the
 * buffer's rows before the call returns, so no pending drawing is handed back.
 */
#include "render/pipeline/FrameIndexComposer.h"

#include <cstring>
#include <ctime>

namespace glyphory {

namespace {

void fillRect(PixelBuffer& buffer, int x0, int y0, int x1, int y1, uint32_t bgra)
{
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer.row(y));
        for (int x = x0; x < x1; ++x)
            row[x] = bgra;
    }
}

// Little-endian words of premultiplied BGRA: A in the top byte.
constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

void drawBits(PixelBuffer& into, int64_t frame, uint32_t one, uint32_t zero, int bottom)
{
    const int w = into.width();
    for (int b = 0; b < FrameIndexComposer::kBits; ++b) {
        // Neighbouring cells share an edge, so rounding leaves no gap: at width 64 the first three
        // cells are 0 to 5, 6 to 11 and 12 to 18.
        const int x0 = w * b / FrameIndexComposer::kBits;
        const int x1 = w * (b + 1) / FrameIndexComposer::kBits;
        // Higher bits are not drawn: frame 1025 shows the same cells as frame 1.
        fillRect(into, x0, 0, x1, bottom, (frame >> b) & 1 ? one : zero);
    }
}

double threadCpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Burns CPU time of this thread (not wall time), so a busy machine slows it down the way it
// slows real drawing.
void spin(double seconds)
{
    const double until = threadCpuSeconds() + seconds;
    while (threadCpuSeconds() < until) { }
}

} // namespace

FrameComposer::Composite FrameIndexComposer::composite(const FrameState&, int64_t frame, PixelBuffer& into)
{
    if (m_busySeconds > 0)
        spin(m_busySeconds);
    const int h = into.height();
    const int split = h * 2 / 3;
    drawBits(into, frame, argb(255, 255, 255, 255), argb(255, 0, 0, 0), split);
    static constexpr uint32_t bands[3] = { argb(255, 255, 0, 0), argb(255, 0, 255, 0), argb(255, 0, 0, 255) };
    // Adding 3 keeps the index in range for a negative frame: -1 % 3 is -1, which becomes 2.
    fillRect(into, 0, split, into.width(), h, bands[((frame % 3) + 3) % 3]);
    return { true, nullptr };
}

void FrameIndexComposer::drawInk(const FrameState&, int64_t frame, PixelBuffer& into)
{
    drawBits(into, frame, argb(255, 255, 255, 255), 0, into.height() * 2 / 3);
}

ComposerFactory FrameIndexComposer::factory(double busySeconds)
{
    return [busySeconds](const ComposerSetup&) { return std::make_unique<FrameIndexComposer>(busySeconds); };
}

} // namespace glyphory
