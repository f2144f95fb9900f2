// sample-lesson: write a small but complete lesson bundle (photo, source video, web page, note
// pages, strokes, narration) for demonstrations and end-to-end checks of the renderer. The
// "sync" kind is a black picture turning white at 2 s with a narration tone starting at 2 s.

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/webpage/WebPageTiles.h"

#include <QImage>
#include <QPainter>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace glyphory::ctl {
namespace {

// Builds a lesson bundle from nothing: pictures drawn with Qt, clips and sound made by running
// ffmpeg, and a project that refers to them by path. The command checks its options, creates the
// bundle and its audio folder, then hands over to the tour or the sync builder. Each builder
// writes its media first and saves the project last, so the saved lesson names files that already
// exist. The first picture written also creates the media folder, which the tour's ffmpeg call for
// the clip needs.
void runFfmpeg(const std::vector<std::string>& args)
{
    // With -nostdin ffmpeg cannot stop to ask a question, and -y answers the one about overwriting
    // an existing file.
    std::vector<std::string> all { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y" };
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of the list above, which must not grow or change from
    // here until the exec.
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (auto& a : all)
        argv.push_back(a.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("ffmpeg", argv.data());
        ::_exit(127);
    }
    // Covers a failed fork, a failed wait, an ffmpeg ended by a signal and any non-zero exit,
    // including the 127 the child returns when the exec fails. The fork is tested first because
    // waitpid with -1 would wait for any child.
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Error("ffmpeg could not make the sample media (is the ffmpeg command installed?)");
}

// Makes the parent folders itself, so callers can name a file in a folder that does not exist yet.
void writeImage(const QImage& image, const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    if (!image.save(QString::fromStdString(file.string()), "PNG"))
        throw Error("cannot write the sample picture " + file.string());
}

QImage plain(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A wavy pen stroke from a to b. Points are in the lesson's own units: normalised to the ink
// rectangle (the picture, or the note page), 0…1 across and down; the width is a fraction of
// the ink rectangle's width.
Stroke stroke(const Uuid& source, Pane pane, double from, double to, QPointF a, QPointF b, int points)
{
    // The sine below runs over 12 radians, nearly two full waves, and moves the line by at most
    // this much up or down.
    constexpr double wave = 0.03; // of the rectangle's height
    constexpr double width = 0.008;
    std::vector<StrokePoint> list;
    for (int i = 0; i < points; ++i) {
        // Runs from 0 at the first point to 1 at the last: 40 points give steps of 1/39. The lower
        // bound of 1 keeps a single point from dividing zero by zero.
        const double k = double(i) / std::max(1, points - 1);
        list.push_back(StrokePoint { from + (to - from) * k, a.x() + (b.x() - a.x()) * k,
            a.y() + (b.y() - a.y()) * k + std::sin(k * 12) * wave, 0.5 });
    }
    Stroke s = Stroke::make(Uuid::random(), source, std::move(list), ColourRole::neutral,
        InkStyle { "pen", width, 1 }, StrokeOrigin::iPadApp, false, std::move(pane));
    // The same two times the points were spread over: k = 0 falls on from, k = 1 on to.
    s.tStart = from;
    s.tEnd = to;
    return s;
}

// The path is relative to the bundle folder, as in media/photo.png, not the full path the file was
// written to.
MediaSource source(const Uuid& id, const std::string& path, SourceKind kind)
{
    MediaSource s { id, path };
    s.kind = kind;
    return s;
}

// Shows a photo, a video and a web page for a third of the lesson each, with strokes on the photo
// and on two note pages. The random ids made at the top tie sources, timeline and strokes
// together, so each must be reused and not drawn again.
void tour(const ProjectBundle& bundle, double seconds)
{
    const auto media = bundle.url() / "media";
    const Uuid photo = Uuid::random(), video = Uuid::random(), web = Uuid::random();
    const Uuid pageOne = Uuid::random(), pageTwo = Uuid::random();

    QImage picture = plain(800, 600, QColor(230, 180, 90));
    {
        // The painter has a block of its own so that it is finished with the picture before the
        // picture is saved.
        QPainter p(&picture);
        p.fillRect(100, 100, 600, 400, QColor(60, 130, 200));
        p.setBrush(QColor(250, 250, 240));
        p.drawEllipse(QPointF(400, 300), 150, 150);
    }
    writeImage(picture, media / "photo.png");
    runFfmpeg({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=24:duration=" + std::to_string(seconds), "-f",
        "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=" + std::to_string(seconds), "-c:v",
        "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (media / "clip.mp4").string() });
    // Describes a page 400 wide and 1200 high, cut into three tiles of 400 that start at 0, 400
    // and 800. Changing the tile height or count means changing the page height here and in the
    // web source below.
    WebPageIndex index;
    index.pageWidth = 400;
    index.pageHeight = 1200;
    index.scale = 1;
    const QColor bands[3] = { QColor(220, 60, 60), QColor(60, 200, 90), QColor(70, 90, 220) };
    for (int i = 0; i < 3; ++i) {
        const std::string name = "tile" + std::to_string(i) + ".png";
        writeImage(plain(400, 400, bands[i]), media / "page" / name);
        index.tiles.push_back(WebPageTile { name, 400.0 * i, 400, std::nullopt });
    }
    writeFileAtomically(media / "page" / "index.json", json::encodeCompact(index));
    // Narration: a voice-like warble with pauses, 48 kHz stereo.
    runFfmpeg({ "-f", "lavfi", "-i",
        "aevalsrc='0.4*sin(2*PI*(180+40*sin(2*PI*3*t))*t)*gt(sin(2*PI*0.7*t),-0.3)|"
        "0.4*sin(2*PI*(180+40*sin(2*PI*3*t))*t)*gt(sin(2*PI*0.7*t),-0.3)':s=48000:d="
            + std::to_string(seconds),
        "-c:a", "pcm_s16le", (bundle.url() / "audio" / "narration.wav").string() });

    Project p;
    p.id = Uuid::random();
    p.name = "Sample";
    p.duration = seconds;
    MediaSource v = source(video, "media/clip.mp4", SourceKind::video);
    v.durationSeconds = seconds;
    MediaSource w = source(web, "media/page/index.json", SourceKind::web);
    w.pageWidth = 400;
    w.pageHeight = 1200;
    p.sources = { source(photo, "media/photo.png", SourceKind::photo), v, w };
    const double third = seconds / 3;
    // With the default 9 s the photo shows from 0, the video from 3 and the web page from 6.
    p.sourceTimeline = std::vector<SourceShow> { { 0, photo }, { third, video }, { 2 * third, web } };
    p.layout = std::vector<LayoutSample> { { 0, false, 0.62, false } };
    p.audioSegments = { AudioSegment { "audio/narration.wav", 0 } };
    // At 9 s the photo stroke runs from 0.3 to 2.4 s, those on page one from 0.5 to 3 and from 3
    // to 6, and the one on page two from 6 to 8.8. All four name the photo as their source, even
    // those timed after the video has taken over.
    std::vector<Stroke> strokes {
        // Across the photo's blue panel, from its top left to its bottom right.
        stroke(photo, PhotoPane {}, 0.3, third * 0.8, { 0.1875, 0.25 }, { 0.8125, 0.75 }, 40),
        stroke(photo, NotePane { pageOne }, 0.5, third, { 0.1, 0.12 }, { 0.8, 0.16 }, 40),
        stroke(photo, NotePane { pageOne }, third, 2 * third, { 0.1, 0.3 }, { 0.8, 0.34 }, 40),
        stroke(photo, NotePane { pageTwo }, 2 * third, seconds - 0.2, { 0.1, 0.2 }, { 0.8, 0.5 }, 40),
    };
    bundle.save(p, strokes, {});
}

void sync(const ProjectBundle& bundle, double seconds)
{
    const auto media = bundle.url() / "media";
    const Uuid dark = Uuid::random(), light = Uuid::random();
    writeImage(plain(320, 180, Qt::black), media / "dark.png");
    writeImage(plain(320, 180, Qt::white), media / "light.png");
    // Silence, then a 1 kHz tone from exactly 2 s on (sample 96000 at 48 kHz).
    runFfmpeg({ "-f", "lavfi", "-i",
        "aevalsrc='if(gte(n,96000),0.5*sin(2*PI*1000*t),0)|if(gte(n,96000),0.5*sin(2*PI*1000*t),0)':s=48000:"
        "d=" + std::to_string(seconds),
        "-c:a", "pcm_s16le", (bundle.url() / "audio" / "tone.wav").string() });
    Project p;
    p.id = Uuid::random();
    p.name = "Sync";
    p.duration = seconds;
    p.sources = { source(dark, "media/dark.png", SourceKind::photo),
        source(light, "media/light.png", SourceKind::photo) };
    // The light picture must start at the same moment as the tone: 2 s × 48000 samples a second is
    // the 96000 in the expression above. Move both or neither.
    p.sourceTimeline = std::vector<SourceShow> { { 0, dark }, { 2, light } };
    p.audioSegments = { AudioSegment { "audio/tone.wav", 0 } };
    bundle.save(p, {}, {});
}

int sampleLesson(const Args& args)
{
    const auto parents = positional(args, { "--kind", "--seconds", "--name" });
    if (parents.size() != 1)
        throw UsageError { "expected the folder to write the lesson into" };
    const std::string kind = option(args, "--kind").value_or("tour");
    const double seconds = option(args, "--seconds") ? number(*option(args, "--seconds"), "--seconds") : 9;
    // Written as a negated range so that a NaN, which fails every comparison, is refused too.
    if (!(seconds >= 0.5 && seconds <= 600))
        throw UsageError { "--seconds takes 0.5 to 600" };
    // Every option is checked before anything is made: a refusal leaves no folder behind.
    if (kind != "tour" && kind != "sync")
        throw UsageError { "--kind takes tour or sync" };
    std::filesystem::create_directories(parents.front());
    const ProjectBundle bundle
        = ProjectBundle::create(parents.front(), option(args, "--name").value_or("Sample"));
    // ffmpeg does not create folders, so this one has to exist before either builder writes its
    // sound.
    std::filesystem::create_directories(bundle.url() / "audio");
    // The sync lesson is stretched to at least 3 s, so that at least a second follows the change
    // at 2 s; --seconds 1 still gives 3.
    if (kind == "tour")
        tour(bundle, seconds);
    else
        sync(bundle, std::max(seconds, 3.0));
    // Printed only after the builder has returned, so a caller that reads a path here has a fully
    // written lesson.
    std::printf("%s\n", bundle.url().string().c_str());
    return 0;
}

GLYPHORY_CTL_COMMAND("sample-lesson", "<parent-folder> [--kind tour|sync] [--seconds N] [--name <name>]",
    "Write a small complete lesson (photo, video, web page, note pages, strokes, narration) for "
    "demonstrations.",
    sampleLesson);

} // namespace
} // namespace glyphory::ctl
