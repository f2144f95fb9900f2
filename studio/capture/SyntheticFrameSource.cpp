/*
 * Plays a short loop of generated pictures as if a camera delivered them. start() needs a chosen
 * device and launches a thread that first draws the loop, then hands the sink one picture per
 * frame interval until stop() clears the running flag and joins the thread. Choosing or clearing a
 * device stops the source, so start() must be called again afterwards.
 */
#include "studio/capture/SyntheticFrameSource.h"

#include "core/support/Error.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace glyphory {

SyntheticFrameSource::SyntheticFrameSource(const Clock& clock, int width, int height, double fps)
    : m_clock(clock)
    , m_width(width)
    , m_height(height)
    , m_fps(fps)
{ }

SyntheticFrameSource::~SyntheticFrameSource()
{
    stop();
}

void SyntheticFrameSource::useDevice(const std::string& id)
{
    // Checked before anything is stopped, so an unknown id leaves a running source and its device
    // as they were.
    if (id != kDeviceID)
        throw Error("The selected camera cannot be used for video capture.");
    stop();
    m_device = id;
}

void SyntheticFrameSource::clearDevice()
{
    stop();
    m_device.reset();
}

void SyntheticFrameSource::start()
{
    if (isRunning() || !m_device)
        return;
    m_running = true;
    m_thread = std::thread([this] {
        // One second of distinct pictures, made before the clock starts, so the source costs
        // next to nothing while it runs (a real camera's pictures cost us nothing to make).
        const int distinct = std::max(1, static_cast<int>(std::lround(m_fps)));
        std::vector<CameraFrame> pictures;
        for (int i = 0; i < distinct && m_running; ++i)
            pictures.push_back(frame(i, m_width, m_height, 0));
        const double start = m_clock.uptime();
        for (int n = 0; m_running; ++n) {
            // Reckoned from the start instead of from the previous picture, so delays do not add
            // up. At 30 fps picture 45 is due 1.5 s after the start, and it carries that time even
            // when it is delivered late.
            const double due = start + n / m_fps;
            // A short nap at a time, so a stop is seen at once.
            while (m_running && m_clock.uptime() < due)
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::clamp<long>(std::lround((due - m_clock.uptime()) * 1e6), 50, 5000)));
            if (!m_running)
                break;
            if (m_sink) {
                CameraFrame picture = pictures[static_cast<std::size_t>(n % distinct)];
                picture.time = due;
                m_sink(picture);
            }
        }
    });
}

void SyntheticFrameSource::stop()
{
    // The flag must fall before the join, or the loop would never end. Not to be called from the
    // sink, which runs on the very thread being joined. Calling it on a stopped source does
    // nothing.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

CameraFrame SyntheticFrameSource::frame(int index, int width, int height, double time)
{
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    // One full-size luma plane followed by two quarter-size chroma planes; halves round up so odd
    // sizes keep their last row and column. For 1280×720 the planes start at 0, 921600 and
    // 1152000, in 1382400 bytes.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(width) * height + 2 * static_cast<std::size_t>(cw) * ch);
    std::uint8_t* y = pixels->data();
    // Diagonal bands that drift, and a bright bar that sweeps across: motion in every frame.
    const int bar = (index * 8) % width;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            y[r * width + c] = static_cast<std::uint8_t>(
                (c >= bar && c < bar + 40) ? 235 : 16 + ((r + c + index * 3) / 4) % 200);
    std::uint8_t* u = y + static_cast<std::size_t>(width) * height;
    std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            // Chroma stays within 96 to 159, around the neutral 128, so the colours are muted.
            u[r * cw + c] = static_cast<std::uint8_t>(128 + ((c + index) % 64) - 32);
            v[r * cw + c] = static_cast<std::uint8_t>(128 + ((r + index) % 64) - 32);
        }
    CameraFrame f;
    f.width = width;
    f.height = height;
    f.format = CameraFrame::Format::yuv420p;
    f.offsets = { 0, width * height, width * height + cw * ch };
    f.strides = { width, cw, cw };
    f.pixels = std::move(pixels);
    f.time = time;
    return f;
}

} // namespace glyphory
