/*
 * Measures how long a sound or video lasts, and prepares pictures as opaque sRGB images or finds
 * the part of them inside dark bars. Audio goes to libsndfile first and reaches FFmpeg only when
 * that gives no usable length, while video goes straight to FFmpeg. A captured page is shrunk
 * while it is decoded and then passes through opaqueSRGB(). The functions keep no state between
 * calls, and each turns failure into a plain result: 0, no image, the input image or the full
 * rectangle.
 */
#include "render/media/MediaProbes.h"

#include "core/media/FFmpeg.h"
#include "core/support/SafeRead.h"

#include <QColorSpace>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

Q_LOGGING_CATEGORY(lcMediaProbes, "app.glyphory.studio.media")

namespace glyphory::media {

namespace {

std::optional<double> soundFileDuration(const std::filesystem::path& file)
{
    const auto checked = tryOpenForReading(file);
    if (!checked)
        return std::nullopt;
    // libsndfile needs the format field to be zero before opening for reading, hence the empty
    // braces.
    SF_INFO info {};
    // The descriptor stays ours (closed by `checked` after sf_close).
    std::unique_ptr<SNDFILE, decltype(&sf_close)> sf(
        sf_open_fd(checked->fd, SFM_READ, &info, SF_FALSE), &sf_close);
    if (!sf || info.samplerate <= 0)
        return std::nullopt;
    // 441000 frames at 44100 Hz give 10 s. A length of zero counts as no answer, so
    // mediaDuration() goes on to ask FFmpeg.
    const double d = double(info.frames) / info.samplerate;
    if (d > 0 && std::isfinite(d))
        return d;
    return std::nullopt;
}

} // namespace

double mediaDuration(const std::filesystem::path& file, MediaType type)
{
    if (type == MediaType::audio)
        if (const auto d = soundFileDuration(file))
            return *d;
    try {
        const auto input = ffmpeg::openInputFile(file);
        const AVMediaType wanted = type == MediaType::audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
        double longest = 0;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            // FFmpeg presents embedded cover art as a video stream, so attached pictures are
            // skipped lest a song's cover be measured as a movie.
            const AVStream* s = input->streams[i];
            if (s->codecpar->codec_type != wanted || (s->disposition & AV_DISPOSITION_ATTACHED_PIC))
                continue;
            double d = 0;
            // Stream durations count in the stream's own time base: 900000 ticks of 1/90000 s are
            // 10 s.
            if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
                d = double(s->duration) * av_q2d(s->time_base);
            else if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
                d = double(input->duration) / AV_TIME_BASE; // containers that time only the whole file
            if (std::isfinite(d) && d > longest)
                longest = d;
        }
        return longest;
    } catch (const ffmpeg::MediaError& e) {
        qCDebug(lcMediaProbes) << "no duration:" << e.what();
        return 0;
    }
}

std::optional<QImage> loadWebPageImage(const std::filesystem::path& file, int maxPixel)
{
    const auto checked = tryOpenForReading(file);
    if (!checked)
        return std::nullopt;
    QImageReader reader(QString::fromStdString(pathOfDescriptor(checked->fd).string()));
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;
    const int limit = std::max(1, maxPixel);
    const QSize size = reader.size();
    if (size.width() > limit && size.height() > 0) {
        // Scale by the width alone, so a tall page keeps its whole height in proportion.
        const double s = double(limit) / size.width();
        // A 2000×10000 page with a limit of 1000 is decoded at 1000×5000. The height is kept at 1
        // or more so a very flat picture does not vanish.
        reader.setScaledSize(QSize(limit, std::max(1, int(std::lround(size.height() * s)))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // This also catches pictures with an EXIF quarter turn, because size() is measured before the
    // turn: 3000×4000 with a limit of 1000 decodes to 1000×1333, turns into 1333×1000 and is
    // reduced here.
    if (image.width() > limit) // the reader could not tell its size beforehand
        image = image.scaledToWidth(limit, Qt::SmoothTransformation);
    return opaqueSRGB(image);
}

QImage opaqueSRGB(const QImage& image)
{
    QImage source = image;
    // Conversion comes before flattening, while the pixels still carry their profile. Pixels
    // without a profile are taken as sRGB already.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    if (source.format() == QImage::Format_RGB32)
        return source;
    QImage out(source.size(), QImage::Format_RGB32);
    if (out.isNull())
        return image;
    out.fill(Qt::white);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QPoint(0, 0), source);
    p.end();
    out.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return out;
}

QRectF contentBounds(const QImage& image)
{
    const int W = image.width();
    const int H = image.height();
    if (W <= 0 || H <= 0)
        return { 0, 0, 1, 1 };
    // The analysis runs on a copy 256 columns wide and A rows high, in proportion: 1920×1080 gives
    // A = 144.
    const int A = std::max(1, int(std::lround(double(H) * 256 / std::max(W, 1))));
    QImage small(256, A, QImage::Format_RGB32);
    if (small.isNull())
        return { 0, 0, 1, 1 };
    // Transparent parts let this black through, so they count as bar.
    small.fill(Qt::black);
    {
        QPainter p(&small);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(0, 0, 256, A), image);
    }
    const auto content = [&](int x, int y) {
        const QRgb px = reinterpret_cast<const QRgb*>(small.constScanLine(y))[x];
        // The brightest channel decides, so a pure dark blue of 20 is content while near-black
        // noise below that still reads as bar.
        return std::max({ qRed(px), qGreen(px), qBlue(px) }) >= 20;
    };
    const auto rowHas = [&](int y) {
        for (int x = 0; x < 256; ++x)
            if (content(x, y))
                return true;
        return false;
    };
    const auto columnHas = [&](int x) {
        for (int y = 0; y < A; ++y)
            if (content(x, y))
                return true;
        return false;
    };
    // Only the outer three tenths of the rows are searched. If they are all dark the edge stays at
    // this limit, so an entirely black picture with A = 144 keeps rows 43 to 100.
    const int n = (3 * A) / 10;
    int top = n;
    for (int y = 0; y < n; ++y)
        if (rowHas(y)) {
            top = y;
            break;
        }
    const int m = (7 * A) / 10;
    int bottom = m;
    for (int y = A - 1; y >= m; --y)
        if (rowHas(y)) {
            // Bottom and right are exclusive edges, one past the last row or column with content.
            bottom = y + 1;
            break;
        }
    int left = 76;
    for (int x = 0; x <= 75; ++x)
        if (columnHas(x)) {
            left = x;
            break;
        }
    int right = 179;
    for (int x = 255; x >= 179; --x)
        if (columnHas(x)) {
            right = x + 1;
            break;
        }
    // For a 1920×1080 photo with 240-pixel bars left and right, left is 32 and right is 224,
    // giving x = 0.125 and width = 0.75.
    return { left / 256.0, double(top) / A, (right - left) / 256.0, double(bottom - top) / A };
}

} // namespace glyphory::media
