#pragma once
// The camera movie of the person recording, for the selfie bubble. Given a time since the start
// of the lesson, a SelfieSource answers the camera picture showing then: at most 480 pixels on its
// long side (scaled while decoding), upright for the movie's own rotation plus the tablet's
// recorded camera rotation at that moment, and always mirrored left to right.
//
// Reading is sequential through VideoFrameSource: small forward steps never seek; a backward
// step or a jump forward restarts the reader. Repeated requests inside one camera frame with the
// same rotation answer the identical picture (same cacheKey) without drawing it again.
//
// Threads: frame() may be called from any thread and never waits on another caller: each thread
// gets its own reader, opened on its first request and closed when the thread ends or the source
// goes (the export's selfie feed reads on in order while the stills pass asks elsewhere).
// Failures are not thrown: opening answers none (the lesson shows no selfie), a request answers
// no picture.

#include "core/lesson/TimelineSamples.h"
#include "render/media/PerThreadStore.h"
#include "render/media/VideoFrameSource.h"

#include <QImage>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace glyphory::media {

class SelfieSource {
public:
    static constexpr int maxPixel = 480;

    // The selfie of a lesson: `videoPath` inside `bundleURL` (the safe path rule applies: a path
    // that is unsafe or leaves the bundle counts as missing), the recorded camera rotation
    // samples in lesson time and the lesson's start. None when the path is empty or not allowed,
    // or the movie cannot be opened or has no video.
    static std::unique_ptr<SelfieSource> open(const std::filesystem::path& bundleURL,
        std::string_view videoPath, std::vector<CameraRotationSample> rotations, double startT);
    ~SelfieSource();
    SelfieSource(const SelfieSource&) = delete;
    SelfieSource& operator=(const SelfieSource&) = delete;

    // The upright, mirrored picture at `t` seconds since the lesson start (movie time
    // max(0, t)); none when no frame can be read.
    std::optional<QImage> frame(double t);

    // Clockwise quarter turns (0, 90, 180, 270) the stored frames need: the movie's own rotation
    // plus the rotation sample in force at startT + t (one exactly at that time counts).
    int rotationDegrees(double t) const;
    int preferredDegrees() const { return m_preferredDegrees; }
    // Size the frames are decoded at, before any turn.
    QSize decodeSize() const { return m_decodeSize; }
    // Threads that hold a reader of this source now.
    std::size_t readerCount() const { return m_readers->count(); }

private:
    struct Reader {
        std::unique_ptr<VideoFrameSource> source;
        bool failed = false;
        qint64 memoSource = 0; // cacheKey of the last picture turned
        int memoDegrees = -1;
        QImage memoResult;
    };

    SelfieSource() = default;
    std::optional<QImage> decodeFrame(double t);

    std::filesystem::path m_file;
    std::vector<CameraRotationSample> m_rotations; // stably sorted by t
    double m_startT = 0;
    int m_preferredDegrees = 0;
    QSize m_decodeSize;
    std::shared_ptr<PerThreadStore<Reader>> m_readers = PerThreadStore<Reader>::make();
};

} // namespace glyphory::media
