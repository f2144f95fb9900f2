/*
 * Opens a lesson's camera movie once to check it, then serves turned and mirrored frames from a
 * separate reader per thread. frame() wraps decodeFrame() with optional timing; decodeFrame()
 * fetches the calling thread's reader, reads the picture and applies the turn worked out from
 * rotationDegrees(). The path, rotations and start time are set in open() and not changed
 * afterwards, so threads read them without a lock.
 */
#include "render/media/SelfieSource.h"

#include "core/lesson/SafePath.h"
#include "render/video/RenderProfile.h"

#include <QLoggingCategory>
#include <QTransform>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSelfie, "app.glyphory.studio.media.selfie")

namespace glyphory::media {

namespace {

// ((a / 90 + b / 90) AND 3) × 90, integer division toward zero: −90 gives 270, 450 gives 90.
int quarterTurns(std::int64_t a, std::int64_t b)
{
    // Each angle is cut to whole quarters before the sum, so 80 and 80 give 0.
    return int(((a / 90 + b / 90) & 3) * 90);
}

} // namespace

std::unique_ptr<SelfieSource> SelfieSource::open(const std::filesystem::path& bundleURL,
    std::string_view videoPath, std::vector<CameraRotationSample> rotations, double startT)
{
    if (videoPath.empty())
        return nullptr;
    const auto file = resolveInside(bundleURL, videoPath);
    if (!file) {
        qCWarning(lcSelfie) << "selfie path is not inside the lesson:"
                            << QString::fromUtf8(videoPath.data(), int(videoPath.size()));
        return nullptr;
    }
    // The opening reader checks the movie and then closes; every thread opens its own.
    const auto probe = VideoFrameSource::open(*file, maxPixel);
    if (!probe)
        return nullptr;
    std::unique_ptr<SelfieSource> src(new SelfieSource());
    src->m_file = *file;
    // A NaN time would break the ordering that both the sort and the later binary search rely on.
    std::erase_if(rotations, [](const CameraRotationSample& s) { return !std::isfinite(s.t); });
    std::stable_sort(rotations.begin(), rotations.end(),
        [](const CameraRotationSample& a, const CameraRotationSample& b) { return a.t < b.t; });
    src->m_rotations = std::move(rotations);
    src->m_startT = std::isfinite(startT) ? startT : 0;
    src->m_preferredDegrees = probe->degrees();
    src->m_decodeSize = probe->decodeSize();
    return src;
}

SelfieSource::~SelfieSource() = default;

int SelfieSource::rotationDegrees(double t) const
{
    const double at = m_startT + t;
    // The search lands past every sample at or before `at`, so among equal times the last one
    // given wins. Before the first sample only the movie's own rotation applies.
    const auto it = std::upper_bound(m_rotations.begin(), m_rotations.end(), at,
        [](double x, const CameraRotationSample& s) { return x < s.t; });
    if (it == m_rotations.begin())
        return quarterTurns(m_preferredDegrees, 0);
    // With a movie rotation of 90 and a sample of 270 this gives 0; decodeFrame() takes the 90 off
    // again and turns the picture by 270.
    return quarterTurns(m_preferredDegrees, std::prev(it)->degrees);
}

std::optional<QImage> SelfieSource::frame(double t)
{
    const double start = RenderProfile::enabled() ? RenderProfile::now() : 0;
    auto picture = decodeFrame(t);
    if (RenderProfile::enabled())
        RenderProfile::record("selfie decode", start);
    return picture;
}

std::optional<QImage> SelfieSource::decodeFrame(double t)
{
    if (!std::isfinite(t))
        t = 0;
    Reader& r = m_readers->current();
    // A failed opening is remembered, so this thread does not retry it on every request.
    if (!r.source && !r.failed) {
        r.source = VideoFrameSource::open(m_file, maxPixel);
        r.failed = !r.source;
    }
    if (!r.source)
        return std::nullopt;
    const auto picture = r.source->frame(std::max(0.0, t));
    if (!picture || picture->isNull())
        return std::nullopt;
    // The reader has already turned the frame by the movie's own rotation; what is left is the
    // tablet's, then the mirror.
    const int turn = ((rotationDegrees(t) - m_preferredDegrees) % 360 + 360) % 360;
    if (r.memoDegrees == turn && r.memoSource == picture->cacheKey())
        return r.memoResult;
    // The turn must precede the mirror: swapping them would leave 90 and 270 degree pictures
    // upside down.
    QImage result = turn == 0 ? picture->mirrored(true, false)
                              : picture->transformed(QTransform().rotate(turn)).mirrored(true, false);
    r.memoSource = picture->cacheKey();
    r.memoDegrees = turn;
    r.memoResult = result;
    return result;
}

} // namespace glyphory::media
