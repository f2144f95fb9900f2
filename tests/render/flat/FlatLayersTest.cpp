// The flat renderer's layers for hand-made frames: sizes and scales, the settled-frame memo,
// plates, settled note ink, providers, swipes, refusals and several threads on one renderer.

#include "render/flat/FlatRenderer.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <thread>

namespace glyphory {
namespace {

RenderCanvas canvas(double scale, std::int64_t w = 1920, std::int64_t h = 1080)
{
    // w and h are in canvas points; pixels are points times scale, so 1920 at scale 2 is 3840
    // wide.
    return RenderCanvas { w, h, 30, scale };
}

QImage photo(QColor colour = QColor(200, 60, 30))
{
    QImage p(64, 48, QImage::Format_ARGB32_Premultiplied);
    p.fill(colour);
    QPainter painter(&p);
    painter.fillRect(0, 0, 32, 24, Qt::white);
    return p;
}

VisibleStroke noteStroke(double from, double to, double progress = 1)
{
    VisibleStroke v;
    // Each call makes a new random id, so a test that needs the same stroke in two frames must
    // copy one.
    v.stroke.id = Uuid::random();
    v.stroke.tStart = from;
    v.stroke.tEnd = to;
    v.stroke.style.penID = "pen";
    v.stroke.style.width = 0.01;
    v.stroke.style.opacity = 1;
    v.stroke.style.colorHex = "#000000";
    v.stroke.pane = NotePane { Uuid::random() };
    // Points go from (0.2, 0.3) to (0.6, 0.5) of the page; the last is at i = 4, so its time is
    // four fifths of the way, not tEnd.
    for (int i = 0; i < 5; ++i)
        v.stroke.points.push_back(
            StrokePoint { from + (to - from) * i / 5.0, 0.2 + 0.1 * i, 0.3 + 0.05 * i, 1 });
    v.progress = progress;
    return v;
}

// A photo frame: photo pane on the left two thirds, notes on the right.
FrameState photoFrame()
{
    FrameState f;
    f.t = 5;
    f.sourceID = Uuid::random();
    f.photo = photo();
    f.layout.photoPane = QRectF(0, 0, 1280, 1080);
    f.layout.photoRect = QRectF(80, 60, 1120, 840);
    f.layout.notePane = QRectF(1280, 0, 640, 1080);
    f.layout.pageRect = QRectF(1320, 100, 560, 746);
    f.notePageID = Uuid::random();
    return f;
}

FrameState notesOnlyFrame()
{
    FrameState f;
    f.t = 5;
    f.layout.notesOnly = true;
    f.layout.notePane = QRectF(0, 0, 1920, 1080);
    f.layout.pageRect = QRectF(560, 40, 800, 1000);
    f.notePageID = Uuid::random();
    return f;
}

TEST(FlatLayers, RasterSizesFollowTheScales)
{
    struct Case {
        double scale;
        bool web;
        QSize base, noteInk, plate;
    };
    // Photo bases and the plate stop at 1.5 pixels per point: scale 2 gives 1920 × 1.5 = 2880. A
    // web window lifts the base to the full scale, but not the plate, and note ink has the full
    // scale in all four cases. 1.25 is below the cap, so all three rasters are 2400 wide.
    for (const Case& c : std::vector<Case> { { 2, false, { 2880, 1620 }, { 3840, 2160 }, { 2880, 1620 } },
             { 2, true, { 3840, 2160 }, { 3840, 2160 }, { 2880, 1620 } },
             { 1, false, { 1920, 1080 }, { 1920, 1080 }, { 1920, 1080 } },
             { 1.25, false, { 2400, 1350 }, { 2400, 1350 }, { 2400, 1350 } } }) {
        FlatRenderer r;
        FrameState f = photoFrame();
        if (c.web)
            f.webWindow = WebWindow { 0, 2000, 800 };
        const auto l = r.layers(f, canvas(c.scale));
        ASSERT_TRUE(l);
        EXPECT_EQ(l->base.size(), c.base) << c.scale << " web " << c.web;
        EXPECT_EQ(l->noteInk.size(), c.noteInk);
        ASSERT_TRUE(l->notesBackgroundPlate);
        EXPECT_EQ(l->notesBackgroundPlate->size(), c.plate);
        EXPECT_EQ(l->webCard, c.web);
        EXPECT_FALSE(l->canvasCard);
        EXPECT_TRUE(l->loupeRect.isNull());
        EXPECT_TRUE(l->photoInkStrokes.empty());
    }
}

TEST(FlatLayers, BaseShowsBlackPanePhotoAndPlate)
{
    FlatRenderer r;
    FrameState f = photoFrame();
    // Half hidden notes give the plate half alpha: 0.12 · 255 · 0.5 ≈ 15 in each colour channel.
    f.layout.notesHiddenProgress = 0.5;
    const auto l = r.layers(f, canvas(1));
    ASSERT_TRUE(l);
    // The photo starts at (80, 60) and is drawn 1120 × 840, so its white quarter ends at (640,
    // 480): (10, 10) lies outside, (90, 70) in the quarter, (1100, 800) past it.
    EXPECT_EQ(l->base.pixel(10, 10), qRgb(0, 0, 0)); // pane around the picture
    EXPECT_EQ(l->base.pixel(90, 70), qRgb(255, 255, 255)); // white quarter of the photo
    EXPECT_EQ(l->base.pixel(1100, 800), qRgb(200, 60, 30)); // rest of the photo
    // Grey 0.12 at half alpha over nothing: premultiplied (15, 15, 15, 128) ± 1.
    const QRgb plate = l->base.pixel(1600, 1000);
    // The probe at (1600, 1000) is in the note pane below the page, which ends at y = 846.
    EXPECT_NEAR(qAlpha(plate), 128, 1);
    EXPECT_NEAR(qRed(plate), 15, 2);
}

TEST(FlatLayers, SettledFramesComeFromTheMemo)
{
    FlatRenderer r;
    FrameState f = photoFrame();
    f.noteStrokes = { noteStroke(1, 2) };
    FlatRenderer::Report report;
    const auto first = r.layers(f, canvas(1), &report);
    ASSERT_TRUE(first);
    EXPECT_FALSE(report.memoHit);
    ASSERT_TRUE(first->noteInkSettled);
    // With all strokes finished the settled ink is the full ink, handed out as the same image
    // rather than drawn twice.
    EXPECT_EQ(first->noteInkSettled->cacheKey(), first->noteInk.cacheKey());

    // Time and look change, the memo still holds and hands out the new look.
    FrameState later = f;
    later.t = 6.1;
    later.stageStyle = StageStyle::flat;
    later.selfieMirrored = true;
    const auto second = r.layers(later, canvas(1), &report);
    ASSERT_TRUE(second);
    EXPECT_TRUE(report.memoHit);
    EXPECT_EQ(second->base.cacheKey(), first->base.cacheKey());
    EXPECT_EQ(second->stageStyle, StageStyle::flat);
    EXPECT_TRUE(second->selfieMirrored);
    EXPECT_EQ(second->stageFitTime, 6.1);
    EXPECT_DOUBLE_EQ(second->t, 6.1); // frame 183, a multiple of 3

    // Another canvas size misses.
    ASSERT_TRUE(r.layers(later, canvas(1, 1280, 720), &report));
    EXPECT_FALSE(report.memoHit);

    // Unsettled ink, dashed pens, pointer strokes, mistakes and swipes never use the memo.
    auto unsettled = [&](const std::function<void(FrameState&)>& change) -> bool {
        FrameState g = f;
        change(g);
        // Rendered twice on purpose: the first call might fill the memo, and only the second would
        // then hit it. report holds the second call's result.
        EXPECT_TRUE(r.layers(g, canvas(1), &report));
        EXPECT_TRUE(r.layers(g, canvas(1), &report));
        return report.memoHit;
    };
    EXPECT_FALSE(unsettled([](FrameState& g) { g.noteStrokes[0].progress = 0.5; }));
    EXPECT_FALSE(unsettled([](FrameState& g) { g.noteStrokes[0].stroke.style.penID = "dashed"; }));
    EXPECT_FALSE(unsettled([](FrameState& g) { g.noteStrokes[0].stroke.isPointer = true; }));
    EXPECT_FALSE(unsettled([](FrameState& g) { g.noteStrokes[0].stroke.colourRole = ColourRole::mistake; }));
    EXPECT_FALSE(unsettled([&](FrameState& g) {
        g.swipe = Swipe { 0.5, 1, std::make_shared<SwipeSource>(photoFrame()) };
    }));
}

TEST(FlatLayers, SettledNoteInkShowsOnlyFinishedStrokes)
{
    FlatRenderer r;
    FrameState f = photoFrame();
    f.t = 3;
    VisibleStroke done = noteStroke(1, 2);
    VisibleStroke drawing = noteStroke(2.5, 4, 0.4);
    // Move the live stroke to the lower part of the page so the two can be told apart.
    for (auto& p : drawing.stroke.points)
        p.y += 0.5;
    f.noteStrokes = { done, drawing };
    const auto l = r.layers(f, canvas(1));
    ASSERT_TRUE(l && l->noteInkSettled);
    EXPECT_NE(l->noteInkSettled->cacheKey(), l->noteInk.cacheKey());
    // Counts pixels with any ink over the page's width, 1320 to 1880; at scale 1 points are
    // pixels.
    auto inkIn = [](const QImage& image, double y0, double y1) {
        int n = 0;
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 1320; x < 1880; ++x)
                n += qAlpha(image.pixel(x, y)) > 0;
        return n;
    };
    // The finished stroke keeps to 0.3…0.5 of the page height and the moved one starts at 0.8, so
    // 0.6 and 0.7 leave a gap for the pen's width.
    const double top = 100, h = 746;
    EXPECT_GT(inkIn(*l->noteInkSettled, top, top + 0.6 * h), 0);
    EXPECT_EQ(inkIn(*l->noteInkSettled, top + 0.7 * h, top + h), 0);
    EXPECT_GT(inkIn(l->noteInk, top + 0.7 * h, top + h), 0);

    f.noteStrokes = { drawing };
    const auto none = r.layers(f, canvas(1));
    ASSERT_TRUE(none);
    // No finished stroke means no image at all, not an empty one.
    EXPECT_FALSE(none->noteInkSettled);
}

// The settled ink of the same finished strokes is one image, whether it was first drawn while
// they were all the ink there was or while a later stroke was being drawn: what the stage
// derives from it (the pad mirror) stays warm as strokes start and end, in either direction.
TEST(FlatLayers, SettledNoteInkIsOneImageAcrossTheNextStroke)
{
    const VisibleStroke done = noteStroke(1, 2);
    const VisibleStroke drawing = noteStroke(2.5, 4, 0.4);
    FrameState alone = photoFrame();
    alone.t = 2.2;
    alone.noteStrokes = { done };
    FrameState during = alone;
    during.t = 3;
    during.noteStrokes = { done, drawing };
    // Both orders matter, as either frame can be the one that first draws the settled ink. The
    // third call returns to the first frame and must still find that image.
    for (const bool aloneFirst : { true, false }) {
        SCOPED_TRACE(aloneFirst ? "finished strokes first" : "a stroke being drawn first");
        FlatRenderer r;
        const auto a = r.layers(aloneFirst ? alone : during, canvas(1));
        const auto b = r.layers(aloneFirst ? during : alone, canvas(1));
        const auto c = r.layers(aloneFirst ? alone : during, canvas(1));
        ASSERT_TRUE(a && b && c && a->noteInkSettled && b->noteInkSettled && c->noteInkSettled);
        EXPECT_EQ(b->noteInkSettled->cacheKey(), a->noteInkSettled->cacheKey());
        EXPECT_EQ(c->noteInkSettled->cacheKey(), a->noteInkSettled->cacheKey());
    }
    // A stroke that ends settles new ink.
    FrameState after = during;
    // Past the second stroke's end at 4, so two strokes are settled now and the old image may not
    // be reused.
    after.t = 4.5;
    after.noteStrokes[1].progress = 1;
    FlatRenderer r;
    const auto before = r.layers(alone, canvas(1));
    const auto settled = r.layers(after, canvas(1));
    ASSERT_TRUE(before && settled && before->noteInkSettled && settled->noteInkSettled);
    EXPECT_NE(settled->noteInkSettled->cacheKey(), before->noteInkSettled->cacheKey());
}

TEST(FlatLayers, PlatesAndTransparentNotes)
{
    FlatRenderer r;
    FrameState f = photoFrame();
    f.notesBackground = NotesTransparent {};
    auto l = r.layers(f, canvas(1));
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->notesBackgroundPlate);

    FrameState n = notesOnlyFrame();
    n.notesBackground = NotesTransparent {};
    n.noteStrokes = { noteStroke(1, 2) };
    l = r.layers(n, canvas(1));
    ASSERT_TRUE(l);
    // Unlike the photo frame above, a frame of notes alone has a plate even with transparent
    // notes.
    EXPECT_TRUE(l->notesBackgroundPlate);
    // Black ink on transparent notes is lightened to white of the same coverage.
    int dark = 0, light = 0;
    for (int y = 0; y < l->noteInk.height(); y += 2)
        for (int x = 0; x < l->noteInk.width(); x += 2) {
            const QRgb p = l->noteInk.pixel(x, y);
            // Colours are premultiplied, so white at alpha 100 has red 100 and would count as
            // dark. Above 200, white ink has red equal to its alpha and passes both tests; faint
            // edges are skipped.
            if (qAlpha(p) > 200)
                (qRed(p) > 200 ? light : dark)++;
        }
    EXPECT_GT(light, 0);
    EXPECT_EQ(dark, 0);
}

TEST(FlatLayers, ProvidersMediaWindowAndViewport)
{
    struct Case {
        double zoom;
        bool window, viewport;
    };
    // The window image needs a zoom above 1, however slightly: 1.0001 has it, 1 has not. The
    // viewport is passed on from somewhere between 0.998 and 0.999 up, so a zoom a hair under 1
    // still counts.
    for (const Case& c : std::vector<Case> {
             { 1, false, true }, { 1.0001, true, true }, { 0.998, false, false }, { 0.999, false, true } }) {
        FlatRenderer r;
        FrameState f = photoFrame();
        f.viewport = ViewportSample { 0, f.sourceID, c.zoom, 0.5, 0.5 };
        const auto l = r.layers(f, canvas(1));
        ASSERT_TRUE(l);
        EXPECT_EQ(bool(l->mediaWindowImage), c.window) << c.zoom;
        EXPECT_EQ(l->photoViewport.has_value(), c.viewport) << c.zoom;
    }
    FlatRenderer r;
    FrameState f = photoFrame();
    f.viewport = ViewportSample { 0, f.sourceID, 2, 0.5, 0.5 };
    auto l = r.layers(f, canvas(2));
    ASSERT_TRUE(l && l->mediaWindowImage);
    // Windows within half a pixel share a raster; the bitmap is at the base scale (1.5 here).
    const auto a = l->mediaWindowImage(QRectF(10.2, 20.7, 100.4, 50.1));
    const auto b = l->mediaWindowImage(QRectF(10.4, 20.7, 100.4, 50.1));
    ASSERT_TRUE(a && b);
    // 100.4 · 1.5 = 150.6 gives 151, and 50.1 · 1.5 = 75.15 gives 75.
    EXPECT_EQ(a->size(), QSize(151, 75));
    // A window larger than four frames is refused rather than allocated.
    EXPECT_FALSE(l->mediaWindowImage(QRectF(0, 0, 1920 * 3, 1080 * 3)));
    // Far beyond what an int can hold in pixels, so the refusal has to come before the size is
    // converted to one.
    EXPECT_FALSE(l->mediaWindowImage(QRectF(0, 0, 1e12, 1e12)));
    ASSERT_TRUE(l->notes);
    const auto notes = l->notes();
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->size(), QSize(2880, 1620));
    ASSERT_TRUE(l->photoInk);
    // Photo ink has the full scale 2, the notes above only the base's 1.5.
    EXPECT_EQ(l->photoInk()->size(), QSize(3840, 2160));
    // Providers outliving their renderer yield nothing.
    auto provider = l->notes;
    {
        FlatRenderer gone;
        // gone dies at the closing brace while provider lives on, so the provider has to notice
        // that rather than use the dead renderer.
        provider = gone.layers(f, canvas(1))->notes;
    }
    EXPECT_FALSE(provider());
}

TEST(FlatLayers, SwipesGiveBothFrames)
{
    FlatRenderer r;
    // Between note pages: two complete layer sets, the outgoing one with today's camera image.
    FrameState from = notesOnlyFrame();
    from.noteStrokes = { noteStroke(1, 2) };
    FrameState to = notesOnlyFrame();
    QImage camera(8, 8, QImage::Format_ARGB32_Premultiplied);
    camera.fill(Qt::green);
    // Only the incoming frame is given a camera image; from has none of its own, yet its layers
    // must carry this very one.
    to.selfie = camera;
    to.swipe = Swipe { 0.3, 2, std::make_shared<SwipeSource>(from) };
    auto l = r.layers(to, canvas(1));
    ASSERT_TRUE(l && l->pageSwipe);
    EXPECT_FALSE(l->swipe);
    EXPECT_DOUBLE_EQ(l->pageSwipe->progress, 0.3);
    ASSERT_TRUE(l->pageSwipe->from.selfie);
    EXPECT_EQ(l->pageSwipe->from.selfie->cacheKey(), camera.cacheKey());
    // The outgoing set carries no page swipe of its own, so the nesting ends at one level.
    EXPECT_FALSE(l->pageSwipe->from.pageSwipe);

    // Between pictures: a stage swipe with both visible pictures.
    FrameState a = photoFrame();
    FrameState b = photoFrame();
    b.photo = photo(QColor(20, 40, 220));
    b.swipe = Swipe { 0.5, 1, std::make_shared<SwipeSource>(a) };
    l = r.layers(b, canvas(2));
    ASSERT_TRUE(l && l->swipe);
    EXPECT_FALSE(l->pageSwipe);
    // The rectangle is in canvas points, the pictures in pixels: 1120 × 1.5 = 1680 and 840 × 1.5 =
    // 1260. (1600, 1200) is beyond the white quarter, which ends at (840, 630).
    EXPECT_EQ(l->swipe->fromRect, QRectF(80, 60, 1120, 840));
    EXPECT_EQ(l->swipe->from.size(), QSize(1680, 1260)); // 1.5 × for photos
    EXPECT_EQ(l->swipe->to.pixel(1600, 1200), qRgb(20, 40, 220));
    EXPECT_EQ(l->swipe->from.pixel(1600, 1200), qRgb(200, 60, 30));
}

TEST(FlatLayers, RefusesCanvasesTooLargeToHold)
{
    FlatRenderer r;
    EXPECT_FALSE(r.layers(photoFrame(), canvas(1, 40000, 1080)));
    // NaN fails each ordered comparison, so a check of the form scale <= 0 alone would let it
    // through.
    EXPECT_FALSE(r.layers(photoFrame(), canvas(std::nan(""))));
    EXPECT_FALSE(r.layers(photoFrame(), canvas(0)));
}

TEST(FlatLayers, ThreadsShareOneRenderer)
{
    FlatRenderer shared;
    std::vector<FrameState> frames;
    for (int i = 0; i < 4; ++i) {
        FrameState f = photoFrame();
        f.noteStrokes = { noteStroke(1, 2) };
        f.t = 3 + i;
        frames.push_back(f);
    }
    // Neighbouring threads ask for different raster sizes, 640 × 360 and 320 × 180, from the same
    // renderer.
    const std::vector<double> scales { 1, 0.5, 1, 0.5 };
    std::vector<QImage> alone(4), together(4);
    for (int i = 0; i < 4; ++i) {
        // The expected images come from one renderer per frame, before the threads start.
        FlatRenderer own;
        alone[std::size_t(i)]
            = own.layers(frames[std::size_t(i)], canvas(scales[std::size_t(i)], 640, 360))->noteInk;
    }
    std::vector<std::thread> threads;
    threads.reserve(4);
    // i is copied because the loop goes on changing it while the threads run. Each thread writes
    // only its own element of together, so the vector needs no lock, and the images are compared
    // after the joins.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k)
                together[std::size_t(i)]
                    = shared.layers(frames[std::size_t(i)], canvas(scales[std::size_t(i)], 640, 360))
                          ->noteInk;
        });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(alone[i], together[i]) << i;
}

} // namespace
} // namespace glyphory
