/*
 * Finds one picture for a lesson by going down a list of sources. quickImage() loads the project,
 * then asks for a photo, a video frame and a drawn page background in turn; a helper that returns
 * none passes control to the next. The project may be absent, so the video and canvas steps have
 * defaults of their own.
 */
#include "render/thumbs/QuickThumbnail.h"

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/lesson/SafePath.h"
#include "render/backgrounds/NotesBackgroundImages.h"
#include "render/media/VideoFrameSource.h"
#include "render/scene/PhotoDecoder.h"

#include <QPainter>

#include <cmath>

namespace glyphory {

Q_LOGGING_CATEGORY(lcThumbnails, "app.glyphory.studio.thumbnails")

namespace {

namespace fs = std::filesystem;

// Opaque: 0.96 × 255 is 244.8, rounded to 245, which is F5.
constexpr QRgb stillGrey = 0xFFF5F5F5; // grey 0.96

std::optional<QImage> firstPhoto(
    const fs::path& bundle, const Project& project, const std::optional<Uuid>& lessonID)
{
    for (const MediaSource& s : project.sources) {
        if (s.kind != SourceKind::photo)
            continue;
        const auto file = resolveInside(bundle, s.path);
        // A path that does not resolve inside the bundle and a file that does not decode share one
        // failure line, and the search goes on with the next photo.
        if (auto image = file ? QuickThumbnail::loadImage(*file) : std::nullopt)
            return image;
        QuickThumbnail::logFailure(lessonID, s.path, "Unreadable thumbnail photo");
    }
    return std::nullopt;
}

std::optional<QImage> firstVideoFrame(
    const fs::path& bundle, const std::optional<Project>& project, const std::optional<Uuid>& lessonID)
{
    // Tried in this order: the project's video sources, then its selfie path or the default name.
    // Without a project the default name is the one candidate.
    std::vector<std::string> candidates;
    if (project)
        for (const MediaSource& s : project->sources)
            if (s.kind == SourceKind::video)
                candidates.push_back(s.path);
    candidates.push_back(
        project && project->videoPath ? *project->videoPath : std::string("video/selfie.mov"));
    for (const std::string& path : candidates) {
        const auto file = resolveInside(bundle, path);
        std::error_code ec;
        if (!file) {
            QuickThumbnail::logFailure(lessonID, path, "The video path is not inside the lesson");
            continue;
        }
        if (!fs::is_regular_file(*file, ec))
            continue; // a missing file is no failure
        const auto reader = media::VideoFrameSource::open(*file, QuickThumbnail::maxPixel);
        if (!reader) {
            QuickThumbnail::logFailure(lessonID, path, "Cannot open the video");
            continue;
        }
        // A 20 second video is read at 9 seconds. A duration that is negative, infinite or not a
        // number falls back to the start.
        double t = 0.45 * reader->duration();
        if (!std::isfinite(t) || t < 0)
            t = 0;
        if (auto image = reader->frame(t))
            return image;
        QuickThumbnail::logFailure(lessonID, path, "Cannot read a frame of the video");
    }
    return std::nullopt;
}

// The page's shape and background are looked up separately: first in the first canvas source, then
// in the project, then 4:3 and white.
std::optional<QImage> canvasStill(
    const fs::path& bundle, const std::optional<Project>& project, const std::optional<Uuid>& lessonID)
{
    const MediaSource* canvas = nullptr;
    if (project)
        for (const MediaSource& s : project->sources)
            if (s.kind == SourceKind::canvas) {
                canvas = &s;
                break;
            }
    std::optional<double> aspect = canvas ? canvas->pageAspect : std::nullopt;
    if (!aspect && project)
        aspect = project->notePageAspect;
    // The default 4:3 gives 640 × 480. Zero, negative or very small ratios become 0.1, which gives
    // the tallest page, 6400.
    double a = aspect && std::isfinite(*aspect) ? std::max(*aspect, 0.1) : 4.0 / 3.0;
    const double h
        = std::min(std::floor(QuickThumbnail::canvasWidth / a), double(QuickThumbnail::maxCanvasHeight));
    QImage image;
    // A ratio above 640 gives a height below 1, so the image stays null and is reported as a
    // failure.
    if (h >= 1)
        image = QImage(QuickThumbnail::canvasWidth, int(h), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        QuickThumbnail::logFailure(lessonID, "canvas", "Cannot allocate thumbnail context");
        return std::nullopt;
    }
    // A new QImage holds undefined pixels, so it needs a fill before the background is drawn.
    image.fill(stillGrey);
    NotesBackground background = notes_background::white;
    if (canvas && canvas->background)
        background = *canvas->background;
    else if (project && project->notesBackground)
        background = *project->notesBackground;
    QPainter painter(&image);
    NotesBackgroundImages::draw(background, QRectF(0, 0, image.width(), image.height()), painter, bundle);
    // Ends painting before the image is moved into the result.
    painter.end();
    return image;
}

} // namespace

std::optional<QImage> QuickThumbnail::loadImage(const fs::path& file)
{
    return scene::decodePhoto(file, maxPixel);
}

ThumbnailFrames QuickThumbnail::quickImage(const fs::path& bundleURL, const std::optional<Uuid>& lessonID)
{
    // Stays empty when loading throws; that skips the photo step but not the other two.
    std::optional<Project> project;
    try {
        project = ProjectBundle(bundleURL).loadProject();
    } catch (const std::exception& e) {
        logFailure(lessonID, "project", e.what());
    }
    if (project)
        if (auto photo = firstPhoto(bundleURL, *project, lessonID))
            return { { std::move(*photo) }, "photo" };
    if (auto frame = firstVideoFrame(bundleURL, project, lessonID))
        return { { std::move(*frame) }, "video" };
    if (auto canvas = canvasStill(bundleURL, project, lessonID))
        return { { std::move(*canvas) }, "canvas" };
    // Reached when even the canvas could not be allocated, so callers can count on one image.
    QImage grey(1, 1, QImage::Format_ARGB32_Premultiplied);
    grey.fill(stillGrey);
    return { { grey }, "canvas" };
}

void QuickThumbnail::log(const std::string& message)
{
    qCInfo(lcThumbnails).noquote() << QString::fromStdString(message);
}

void QuickThumbnail::logFailure(
    const std::optional<Uuid>& lessonID, const std::string& stage, const std::string& error)
{
    // Made before the logging macro, whose one-pass for reads as a loop to clang-tidy.
    const std::string line = "Thumbnail " + (lessonID ? lessonID->toString() : std::string("quick")) + " "
        + stage + " failed: " + error;
    qCCritical(lcThumbnails).noquote() << QString::fromStdString(line);
}

} // namespace glyphory
