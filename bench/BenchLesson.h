/*
 * Builds a complete project folder on disk from fixed formulas. makeBenchLesson creates the
 * bundle, then fills one Project while it writes the media that project refers to; the source
 * UUIDs made on the way tie the timeline, scrolling, zoom and strokes together. Stills are painted
 * with QPainter, sound and movies come from the ffmpeg program, which must be installed. The
 * helpers end the process when a file cannot be made, so their callers check nothing. The bundle
 * is saved last, once its media exist. The UUIDs are random and differ from run to run.
 */
#pragma once
// The lesson the render benches time: what a teacher's minute typically holds. Three photos, a
// source video, two web pages (scrolled), two note pages, about 40 strokes spread over photos
// and pages, a magnifier pass and a zoom on the photos, three narration segments and a camera
// movie for the whole lesson. Made by code (ffmpeg's test sources for the media), so every run
// and every machine times the same lesson.

#include "core/json/JsonKit.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/webpage/WebPageTiles.h"

#include "bench/support/BenchSupport.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphory::bench {

namespace lessonparts {

inline void ffmpeg(std::vector<std::string> args)
{
    // With -nostdin and -y ffmpeg neither waits for input nor asks before replacing a file, so an
    // unattended run cannot stall on a question.
    std::vector<std::string> all { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    all.insert(all.end(), args.begin(), args.end());
    if (!runProgram(all, true)) {
        std::fprintf(stderr, "ffmpeg could not make the bench lesson's media\n");
        std::exit(1);
    }
}

inline void savePicture(const QImage& image, const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    if (!image.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// A photo with detail everywhere (gradients, shapes, fine lines), so scaling and blur do real work.
inline QImage photo(int k)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 1600, 1200);
    sky.setColorAt(0, QColor::fromHsv((40 + 110 * k) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((200 + 110 * k) % 360, 160, 90));
    // A QImage made from a size starts with undefined pixels, so this fill has to cover the whole
    // picture before the translucent shapes blend over it.
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    // The remainders scatter the ellipses but keep their centres within 80 to 1519 across and 80
    // to 1119 down. For k = 1, i = 10 the centre is (461, 127) with radii 66 and 24.
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((i * 37 + k * 50) % 360, 180, 200, 160));
        p.setPen(QPen(QColor(20, 20, 20, 120), 3));
        p.drawEllipse(QPointF(80 + (i * 173 + k * 91) % 1440, 80 + (i * 311 + k * 57) % 1040),
            30 + i % 7 * 12, 24 + i % 5 * 14);
    }
    for (int x = 0; x < 1600; x += 16)
        p.fillRect(x, 1100, 2, 100, QColor(255, 255, 255, 90));
    return image;
}

inline Stroke wave(const Uuid& source, Pane pane, double from, double to, QPointF a, QPointF b)
{
    std::vector<StrokePoint> points;
    constexpr int n = 48;
    for (int i = 0; i < n; ++i) {
        // Dividing by n - 1 makes k reach exactly 1 at the last point, so the points' times run
        // from `from` to `to` inclusive, as tStart and tEnd do. The sine then adds almost two
        // ripples (12 radians) to the straight line from a to b.
        const double k = double(i) / (n - 1);
        points.push_back(StrokePoint { from + (to - from) * k, a.x() + (b.x() - a.x()) * k,
            a.y() + (b.y() - a.y()) * k + std::sin(k * 12) * 0.025, 0.4 + 0.4 * k });
    }
    Stroke s = Stroke::make(Uuid::random(), source, std::move(points), ColourRole::neutral,
        InkStyle { "pen", 0.006, 1 }, StrokeOrigin::iPadApp, false, std::move(pane));
    s.tStart = from;
    s.tEnd = to;
    return s;
}

// The path is relative to the bundle's root. Callers add what their kind needs, such as a duration
// or a page size.
inline MediaSource source(const Uuid& id, const std::string& path, SourceKind kind)
{
    MediaSource s { id, path };
    s.kind = kind;
    return s;
}

} // namespace lessonparts

// Writes the lesson into `parent` and returns its bundle. `seconds` scales every time in it.
inline std::filesystem::path makeBenchLesson(const std::filesystem::path& parent, double seconds = 60)
{
    using namespace lessonparts;
    std::filesystem::create_directories(parent);
    const ProjectBundle bundle = ProjectBundle::create(parent, "Bench minute");
    auto root = bundle.url();
    const auto media = root / "media";
    // ffmpeg does not create missing folders, so these must exist before the narration and the
    // camera movie are written.
    std::filesystem::create_directories(root / "audio");
    std::filesystem::create_directories(root / "video");
    const double u = seconds / 60; // one lesson second of the 60-second plan
    // Times below are written for a 60-second lesson and pass through here: with seconds = 30,
    // at(16) gives 8. Positions, zooms and counts stay the same at any length.
    const auto at = [u](double t) { return t * u; };

    Project p;
    p.id = Uuid::random();
    p.name = "Bench minute";
    p.duration = seconds;

    std::vector<Uuid> photos;
    for (int k = 0; k < 3; ++k) {
        photos.push_back(Uuid::random());
        const std::string name = "photo" + std::to_string(k) + ".png";
        savePicture(photo(k), media / name);
        p.sources.push_back(source(photos.back(), "media/" + name, SourceKind::photo));
    }

    const Uuid clip = Uuid::random();
    // Runs after the photos, whose savePicture calls have made sure the media folder exists.
    ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + std::to_string(seconds), "-f",
        "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=" + std::to_string(seconds), "-c:v",
        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
        (media / "clip.mp4").string() });
    MediaSource video = source(clip, "media/clip.mp4", SourceKind::video);
    video.durationSeconds = seconds;
    p.sources.push_back(video);

    std::vector<Uuid> webs;
    for (int k = 0; k < 2; ++k) {
        webs.push_back(Uuid::random());
        const std::string folder = "page" + std::to_string(k);
        WebPageIndex index;
        index.pageWidth = 800;
        index.pageHeight = 2400;
        index.scale = 1;
        for (int i = 0; i < 3; ++i) {
            QImage tile(800, 800, QImage::Format_RGB32);
            tile.fill(QColor(250, 250, 245));
            QPainter t(&tile);
            // The bars stay inside the 800-pixel tile: the last ends at 40 + 29 * 25 + 10 = 775
            // down, and the widest at 60 + 719 = 779 across.
            for (int line = 0; line < 30; ++line)
                t.fillRect(60, 40 + line * 25, 200 + (line * 97 + i * 31 + k * 13) % 520, 10,
                    QColor::fromHsv((line * 23 + k * 120) % 360, 60, 90));
            t.end();
            const std::string name = "tile" + std::to_string(i) + ".png";
            savePicture(tile, media / folder / name);
            // The tiles stack without gaps at 0, 800 and 1600, which adds up to the index's
            // pageHeight of 2400.
            index.tiles.push_back(WebPageTile { name, 800.0 * i, 800, std::nullopt });
        }
        writeFileAtomically(media / folder / "index.json", json::encodeCompact(index));
        MediaSource w = source(webs.back(), "media/" + folder + "/index.json", SourceKind::web);
        w.pageWidth = 800;
        w.pageHeight = 2400;
        p.sources.push_back(w);
    }

    // Photo, photo, video, web, web, notes, photo, notes, photo.
    p.sourceTimeline = std::vector<SourceShow> { { at(0), photos[0] }, { at(8), photos[1] }, { at(16), clip },
        { at(24), webs[0] }, { at(30), webs[1] }, { at(36), std::nullopt }, { at(42), photos[2] },
        { at(50), std::nullopt }, { at(54), photos[0] } };
    p.layout = std::vector<LayoutSample> { { 0, false, 0.62, false } };
    p.videoPlayback = std::vector<VideoPlaybackSample> { { at(16), clip, 0, 1, std::nullopt } };
    std::vector<WebScrollSample> scroll;
    // Thirteen samples half a second apart span each page's time on screen: 24 to 30 for the
    // first, 30 to 36 for the second.
    for (int i = 0; i <= 12; ++i) {
        scroll.push_back({ at(24 + i * 0.5), webs[0], 120.0 * i, 700 });
        scroll.push_back({ at(30 + i * 0.5), webs[1], 100.0 * i, 700 });
    }
    // The loop alternates between the pages (24, 30, 24.5, 30.5 and so on), so the samples need
    // sorting by time. The two that tie at 30 belong to different pages.
    std::sort(scroll.begin(), scroll.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    p.webScroll = scroll;
    // A magnifier pass over the second photo, and a zoom into the third.
    std::vector<MagnifierSample> magnifier;
    // Runs from 10 to 14, inside the second photo's show (8 to 16), moving from (0.2, 0.4) to
    // (0.8, 0.6). The sample after the loop repeats that last place with the flag false.
    for (int i = 0; i <= 20; ++i)
        magnifier.push_back({ at(10 + i * 0.2), true, 0.2 + 0.03 * i, 0.4 + 0.01 * i, 0.12, 2 });
    magnifier.push_back({ at(14.2), false, 0.8, 0.6, 0.12, 2 });
    p.magnifier = magnifier;
    std::vector<ViewportSample> viewport;
    // Runs from 44 to 47, while the third photo shows (42 to 50), and goes from 1 to 2.5.
    for (int i = 0; i <= 30; ++i)
        viewport.push_back({ at(44 + i * 0.1), photos[2], 1 + 0.05 * i, 0.5 + 0.005 * i, 0.5 });
    p.viewport = viewport;

    // Three narration segments, each with its pauses.
    for (int k = 0; k < 3; ++k) {
        const std::string name = "audio/narration" + std::to_string(k) + ".wav";
        // The gt() factor is 1 or 0 and gates the tone: of each 1.43 s cycle about 0.85 s sounds.
        // That rhythm does not scale with the lesson, only the length does. The bar separates two
        // identical channels, and the quotes keep ffmpeg's filter parser from splitting at the
        // commas. Segments start at 0, 20 and 40 and last 19, leaving a second between them.
        ffmpeg({ "-f", "lavfi", "-i",
            "aevalsrc='0.4*sin(2*PI*(180+40*sin(2*PI*3*t))*t)*gt(sin(2*PI*0.7*t),-0.3)|"
            "0.4*sin(2*PI*(180+40*sin(2*PI*3*t))*t)*gt(sin(2*PI*0.7*t),-0.3)':s=48000:d="
                + std::to_string(at(19)),
            "-c:a", "pcm_s16le", (root / name).string() });
        p.audioSegments.push_back(AudioSegment { name, at(20 * k) });
    }

    // The camera for the whole lesson.
    ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30:duration=" + std::to_string(seconds), "-c:v",
        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", (root / "video" / "selfie.mov").string() });
    p.videoPath = "video/selfie.mov";
    p.selfiePlacement = SelfiePlacement::edgeBottomRight;

    // About 40 strokes: on each photo while it shows, and on both note pages.
    const Uuid pageOne = Uuid::random(), pageTwo = Uuid::random();
    std::vector<Stroke> strokes;
    const auto lines = [&](const Uuid& src, Pane pane, double from, double to, int count) {
        // Each stroke gets an equal slot and draws for 70% of it. Six strokes from 0.5 to 7.5 have
        // slots of 1.17, so the first runs from 0.5 to about 1.32, at y = 0.208.
        const double step = (to - from) / count;
        for (int i = 0; i < count; ++i) {
            const double y = 0.15 + 0.7 * (i + 0.5) / count;
            strokes.push_back(wave(src, pane, at(from + i * step), at(from + (i + 0.7) * step), { 0.12, y },
                { 0.85, y + 0.05 }));
        }
    };
    // Each window lies inside the matching entry of sourceTimeline, so change the two together.
    // The calls go in time order, which leaves the strokes sorted by start.
    lines(photos[0], PhotoPane {}, 0.5, 7.5, 6);
    lines(photos[1], PhotoPane {}, 8.5, 15.5, 5);
    lines(photos[0], NotePane { pageOne }, 36.5, 41.5, 8);
    lines(photos[2], PhotoPane {}, 42.5, 49.5, 6);
    lines(photos[0], NotePane { pageTwo }, 50.2, 53.8, 6);
    lines(photos[0], PhotoPane {}, 54.5, 59.5, 6);
    bundle.save(p, strokes, {});
    return root;
}

} // namespace glyphory::bench
