// thumbs / scratchpad: a lesson's card thumbnails (through the thumbnail cache in its bundle)
// and its scratchpad picture, for looking at them and for scripted checks.

#include "tools/glyphoryctl/Command.h"

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/SafeRead.h"
#include "render/thumbs/LessonThumbnailCache.h"
#include "render/thumbs/ScratchpadSnapshot.h"

#include <QBuffer>
#include <QImage>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

namespace glyphory::ctl {
namespace {

namespace fs = std::filesystem;

// The thumbnail log's info lines while a command runs, printed on standard output.
std::mutex g_linesLock;
// Guarded by g_linesLock, since a message handler runs on whichever thread logs.
std::vector<std::string> g_lines;
// The handler that was installed before keepThumbnailLines; it gets the other messages and is put
// back afterwards.
QtMessageHandler g_previous = nullptr;

// Keeps the info lines of the thumbnail category for printLines and passes the rest on. The null
// test on the category comes first because a string_view cannot be built from a null pointer.
void keepThumbnailLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtInfoMsg && context.category
        && std::string_view(context.category) == "app.glyphory.studio.thumbnails") {
        std::lock_guard lock(g_linesLock);
        g_lines.push_back(message.toStdString());
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}

void printLines()
{
    std::lock_guard lock(g_linesLock);
    for (const auto& line : g_lines)
        std::printf("%s\n", line.c_str());
    g_lines.clear();
}

fs::path bundleArgument(const Args& args, std::initializer_list<std::string_view> valued)
{
    const auto files = positional(args, valued);
    if (files.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    return fs::path(files.front());
}

// Numbers the files from 1: with the stem "thumb-" the first two frames become thumb-1.png and
// thumb-2.png. Files left by an earlier run with more frames are not removed.
void savePictures(const ThumbnailFrames& frames, const fs::path& folder, const std::string& stem)
{
    fs::create_directories(folder);
    for (std::size_t i = 0; i < frames.values.size(); ++i) {
        const fs::path file = folder / (stem + std::to_string(i + 1) + ".png");
        QByteArray png;
        QBuffer buffer(&png);
        if (!frames.values[i].save(&buffer, "PNG"))
            throw Error("Cannot encode " + file.string() + ".");
        writeOutput(file.string(), std::string_view(png.constData(), std::size_t(png.size())));
    }
}

std::string sizes(const ThumbnailFrames& frames)
{
    std::string out;
    for (const QImage& image : frames.values)
        out += (out.empty() ? "" : " ") + std::to_string(image.width()) + "x"
            + std::to_string(image.height());
    return out;
}

// Gets the frames, directly with --quick or else through a cache object, prints the log lines
// collected meanwhile and then one summary line; copies of the pictures are saved only with -o.
int thumbs(const Args& args)
{
    const fs::path bundle = bundleArgument(args, { "-o" });
    // A lesson whose document is damaged still gets its quick still; a folder that holds no
    // lesson document at all is no lesson, and nothing is written for it.
    std::error_code ignored;
    // The error_code form makes a failed lookup count as no file instead of throwing.
    if (!fs::is_regular_file(bundle / "project.json", ignored))
        throw Error(bundle.string() + " is not a lesson: it has no project.json.");
    // Both keep their default values if the document cannot be loaded, and are handed to the cache
    // like that.
    Uuid lessonID;
    Date createdAt;
    try {
        const Project project = ProjectBundle(bundle).loadProject();
        lessonID = project.id;
        createdAt = project.createdAt;
    } catch (const Error&) {
        // An unreadable lesson still gets a thumbnail (its quick still).
    }
    g_previous = qInstallMessageHandler(keepThumbnailLines);
    // Without --quick the frames come from a future, so the lambda waits for it while its cache is
    // still alive, and only then takes the result.
    const ThumbnailFrames frames = hasFlag(args, "--quick") ? LessonThumbnailCache::frames(bundle) : [&] {
        LessonThumbnailCache cache;
        auto ticket = cache.load(bundle, lessonID, createdAt);
        ticket.frames.waitForFinished();
        return ticket.frames.result();
    }();
    qInstallMessageHandler(g_previous);
    printLines();
    std::printf("source=%s frames=%zu sizes=%s\n", frames.source.c_str(), frames.values.size(),
        sizes(frames).c_str());
    if (const auto out = option(args, "-o"))
        savePictures(frames, fs::path(*out), "thumb-");
    return 0;
}

int scratchpad(const Args& args)
{
    const fs::path bundle = bundleArgument(args, { "-o" });
    const auto png = ScratchpadSnapshot::url(bundle);
    // Having no note ink is an ordinary answer, not a failure: it prints a line and returns 0.
    if (!png) {
        std::printf("no note ink: the lesson has no scratchpad\n");
        return 0;
    }
    // Loaded only to print its size; a file Qt cannot decode gives a null image and prints as 0x0.
    const QImage image(QString::fromStdString(png->string()));
    std::printf("%s %dx%d\n", png->string().c_str(), image.width(), image.height());
    if (const auto out = option(args, "-o")) {
        // Copies the file's bytes as they are rather than encoding the image again.
        writeOutput(*out, readWholeFile(*png, std::int64_t(1) << 30));
    }
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("thumbs", "<bundle> [--quick] [-o <folder>]",
    "make (or read back) a lesson's card thumbnails in its cache and print where they came from", thumbs);
GLYPHORY_CTL_COMMAND("scratchpad", "<bundle> [-o <copy.png>]",
    "bring a lesson's scratchpad picture up to date and print its path and size", scratchpad);

} // namespace glyphory::ctl
