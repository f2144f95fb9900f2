/*
 * Builds a small lesson on disk for tests, with one source of each kind plus a second photo, and
 * makes synthetic strokes to draw on it. `make` creates the bundle, writes the media into it,
 * describes them in the project and saves, so the result can be opened at once. The project and
 * strokes stay in memory as well: a test that changes them calls `save` again to bring the bundle
 * up to date. Failed picture writes and a failed ffmpeg run throw, so a test does not go on with
 * half a lesson.
 */
#include "tests/support/FixtureLesson.h"

#include "core/lesson/ProjectBundle.h"
#include "core/webpage/WebPageTiles.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace glyphory::test {

namespace {

void writeImage(const QImage& image, const std::filesystem::path& file)
{
    // `QImage::save` does not create folders, and it reports failure only through its result,
    // which is turned into an exception here.
    std::filesystem::create_directories(file.parent_path());
    if (!image.save(QString::fromStdString(file.string())))
        throw std::runtime_error("cannot write fixture picture " + file.string());
}

QImage plain(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill is needed for the same picture each
    // time.
    image.fill(colour);
    return image;
}

} // namespace

FixtureLesson FixtureLesson::make(const std::filesystem::path& parent, Media media)
{
    FixtureLesson f;
    f.bundle = ProjectBundle::create(parent, "Fixture").url();
    const auto mediaDir = f.bundle / "media";

    writeImage(plain(400, 300, QColor(200, 120, 40)), mediaDir / "a.png");
    QImage boxed = plain(400, 300, Qt::black);
    {
        // The inner block ends the painter before the image is written. The coloured area leaves
        // black bars of 30 pixels above and below: 300 - 30 - 240 = 30.
        QPainter p(&boxed);
        p.fillRect(0, 30, 400, 240, QColor(40, 160, 220));
    }
    writeImage(boxed, mediaDir / "b.png");

    // Without `media.video` no clip is written and ffmpeg is not needed, but the project below
    // still lists the video source.
    if (media.video) {
        const auto r = runProcess("ffmpeg",
            { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                "testsrc=size=160x120:rate=24:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                (mediaDir / "clip.mp4").string() });
        if (r.exitCode != 0)
            throw std::runtime_error("ffmpeg could not make the fixture video: " + r.err);
    }

    // Three tiles of 400 pixels, at offsets 0, 400 and 800, exactly fill the page height of 1200.
    // Change them together, along with the page size given to the web source below.
    WebPageIndex index;
    index.pageWidth = 400;
    index.pageHeight = 1200;
    index.scale = 1;
    const QColor bands[3] = { Qt::red, Qt::green, Qt::blue };
    for (int i = 0; i < 3; ++i) {
        const std::string name = "tile" + std::to_string(i) + ".png";
        writeImage(plain(400, 400, bands[i]), mediaDir / "page" / name);
        index.tiles.push_back(WebPageTile { name, 400.0 * i, 400, std::nullopt });
    }
    writeFile(mediaDir / "page" / "index.json", json::encodeCompact(index));

    Project& p = f.project;
    p.id = Uuid::random();
    p.name = "Fixture";
    p.duration = 50;
    MediaSource a { f.photoA, "media/a.png" };
    a.kind = SourceKind::photo;
    MediaSource b { f.photoB, "media/b.png" }; // no kind: read as a photo
    MediaSource v { f.video, "media/clip.mp4" };
    v.kind = SourceKind::video;
    // Matches the two seconds of video that ffmpeg is asked for above.
    v.durationSeconds = 2;
    MediaSource w { f.web, "media/page/index.json" };
    w.kind = SourceKind::web;
    w.pageWidth = 400;
    w.pageHeight = 1200;
    MediaSource c { f.canvas, "canvas" };
    c.kind = SourceKind::canvas;
    c.background = NotesColor { "#FFFFFF" };
    c.pageAspect = 0.75;
    p.sources = { a, b, v, w, c };
    // A new source every 10 s. The last starts at 40, which with the duration of 50 leaves it 10 s
    // too.
    p.sourceTimeline = std::vector<SourceShow> { { 0, f.photoA }, { 10, f.photoB }, { 20, f.video },
        { 30, f.web }, { 40, f.canvas } };
    f.save();
    return f;
}

void FixtureLesson::save() const
{
    ProjectBundle(bundle).save(project, strokes, {});
}

Stroke FixtureLesson::stroke(const Uuid& sourceID, Pane pane, double from, double to, int points)
{
    // In the lesson's units: positions as fractions of the pane (a wave across its middle) and
    // the width as a fraction of the pane's width.
    std::vector<StrokePoint> list;
    // Points start at `from` and stop one step short of `to`: from 0 to 1 with 4 points gives 0,
    // 0.25, 0.5 and 0.75. Zero points give an empty list, and a single point sits at `u` = 0, both
    // without dividing by zero.
    const double step = points > 0 ? (to - from) / points : 0;
    for (int i = 0; i < points; ++i) {
        const double u = points > 1 ? double(i) / (points - 1) : 0;
        list.push_back(StrokePoint {
            from + i * step, 0.2 + 0.6 * u, 0.5 + 0.1 * std::sin(2 * std::numbers::pi * u), 0.5 });
    }
    Stroke s = Stroke::make(Uuid::random(), sourceID, std::move(list), ColourRole::neutral,
        InkStyle { "pen", strokeWidth, 1 }, StrokeOrigin::iPadApp, false, std::move(pane));
    // Set by hand so that the stroke spans the whole range asked for, since its last point comes
    // before `to`.
    s.tStart = from;
    s.tEnd = to;
    return s;
}

} // namespace glyphory::test
