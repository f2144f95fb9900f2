// The live camera picture: a camera frame (red left half, blue right half) goes through the feed
// and is drawn fitted (letterboxed, black bars) and mirrored (blue left, red right).

#include "studio/screens/session/CameraPreview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <thread>

namespace glyphory {
namespace {

// A YUV 4:2:0 frame whose left half is red and right half blue.
CameraFrame redBlueFrame(int width, int height)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    auto pixels
        = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width * height + 2 * cw * ch));
    auto* y = pixels->data();
    auto* u = y + width * height;
    auto* v = u + cw * ch;
    // BT.601 limited range: red (81, 90, 240), blue (41, 240, 110).
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            y[r * width + c] = c < width / 2 ? 81 : 41;
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            const bool left = c < cw / 2;
            u[r * cw + c] = left ? 90 : 240;
            v[r * cw + c] = left ? 240 : 110;
        }
    CameraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.format = CameraFrame::Format::yuv420p;
    frame.pixels = pixels;
    frame.offsets = { 0, width * height, width * height + cw * ch };
    frame.strides = { width, cw, cw };
    return frame;
}

bool isRed(QRgb p)
{
    return qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80;
}
bool isBlue(QRgb p)
{
    return qBlue(p) > 180 && qRed(p) < 80 && qGreen(p) < 80;
}
bool isBlack(QRgb p)
{
    return qRed(p) < 16 && qGreen(p) < 16 && qBlue(p) < 16;
}

TEST(CameraPreview, AFrameIsShownMirroredAndLetterboxed)
{
    CameraPreviewFeed feed;
    const CameraFrame frame = redBlueFrame(160, 160); // square, into a 16:9 item
    const QImage image = cameraFrameImage(frame);
    ASSERT_EQ(image.size(), QSize(160, 160));
    EXPECT_TRUE(isRed(image.pixel(20, 80))) << std::hex << image.pixel(20, 80);
    EXPECT_TRUE(isBlue(image.pixel(140, 80))) << std::hex << image.pixel(140, 80);

    // Through the sink from another thread, as the recorder delivers.
    auto sink = feed.sink();
    std::thread([&] { sink(frame); }).join();
    QElapsedTimer timer;
    timer.start();
    while (feed.image().isNull() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    ASSERT_FALSE(feed.image().isNull());

    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(320, 180);
    CameraPreviewItem item(window.contentItem());
    item.setSize(QSizeF(320, 180));
    item.setFeed(&feed);
    window.show();
    const QImage shot = window.grabWindow();
    ASSERT_EQ(shot.size(), QSize(320, 180));
    // The 180×180 picture stands in the middle (x 70…250) with black bars either side.
    for (int x : { 10, 60, 260, 310 })
        EXPECT_TRUE(isBlack(shot.pixel(x, 90))) << "bar at " << x;
    for (int x : { 80, 150 })
        EXPECT_TRUE(isBlue(shot.pixel(x, 90)))
            << "mirrored: blue on the left at " << x << std::hex << " " << shot.pixel(x, 90);
    for (int x : { 170, 240 })
        EXPECT_TRUE(isRed(shot.pixel(x, 90))) << "mirrored: red on the right at " << x;

    // A frame whose planes do not lie inside its pixels is not drawn.
    CameraFrame cut = frame;
    cut.pixels = std::make_shared<std::vector<std::uint8_t>>(100);
    EXPECT_TRUE(cameraFrameImage(cut).isNull());
}

} // namespace
} // namespace glyphory
