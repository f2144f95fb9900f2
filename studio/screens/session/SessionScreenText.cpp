/*
 * Builds the short strings the session screen shows and interprets the files and folders a user
 * picks or drops. Each function works from its arguments alone, apart from one shared MIME
 * database used for extension lookups. Numbers are range-checked before they are narrowed to
 * integers, so odd metadata leaves a part out instead of overflowing. The drop filter passes each
 * local file through the same extension test that callers can use singly.
 */
#include "studio/screens/session/SessionScreenText.h"

#include <QImageReader>
#include <QMimeDatabase>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace glyphory {

namespace {

// 2^63 as a double: every finite value below it converts to int64 without overflow.
constexpr double int64Limit = 9223372036854775808.0;

// Formats one number, giving an empty string when snprintf fails or the text would not fit the 64
// bytes, so a cut-off number is not returned.
std::string printed(const char* format, double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<std::size_t>(n))
                                                        : std::string();
}

} // namespace

std::string formatElapsed(double seconds)
{
    // The negated comparison also catches NaN, for which every ordering test is false; a plain
    // "seconds < 0" would let it through to the integer conversion.
    if (!(seconds >= 0) || std::isinf(seconds))
        return "00:00.0";
    // A finite value past what an int64 holds would overflow the conversion: the last whole
    // second stands for it (no recording runs that long).
    const double whole = std::trunc(seconds);
    const std::int64_t secs
        = whole < int64Limit ? static_cast<std::int64_t>(whole) : std::numeric_limits<std::int64_t>::max();
    // Truncating keeps the tenths digit within its second: 65.27 gives 65 and 2, printed as
    // "01:05.2", and 59.99 stays "00:59.9".
    const int tenths = whole < int64Limit ? static_cast<int>(std::trunc((seconds - whole) * 10)) : 0;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld.%d", static_cast<long long>(secs / 60),
        static_cast<long long>(secs % 60), tenths);
    return buffer;
}

std::string photoInfoCaption(const ExifInfo& exif)
{
    std::vector<std::string> parts;
    if (exif.aperture)
        parts.push_back(printed("\xC6\x92%.1f", *exif.aperture));
    if (exif.shutterSeconds && *exif.shutterSeconds > 0) {
        const double shutter = *exif.shutterSeconds;
        if (shutter >= 1) {
            parts.push_back(printed("%.1fs", shutter));
        } else {
            // An exposure of 0.004 s gives 250 and so "1/250s". The reciprocal of an extremely
            // small exposure can be infinite, hence the finite check before the cast.
            const double denominator = std::round(1 / shutter); // halves away from zero
            if (std::isfinite(denominator) && denominator < int64Limit)
                parts.push_back("1/" + std::to_string(static_cast<std::int64_t>(denominator)) + "s");
        }
    }
    if (exif.iso) {
        const double iso = std::trunc(*exif.iso);
        if (std::isfinite(iso) && iso < int64Limit && iso >= -int64Limit)
            parts.push_back("ISO " + std::to_string(static_cast<std::int64_t>(iso)));
    }
    if (exif.focalLengthMM)
        parts.push_back(printed("%.0fmm", *exif.focalLengthMM));
    // The lens is only a substitute: it appears when no camera is recorded, not beside it.
    if (exif.camera)
        parts.push_back(*exif.camera);
    else if (exif.lens)
        parts.push_back(*exif.lens);

    std::string caption;
    for (const auto& part : parts) {
        if (!caption.empty())
            caption += " \xC2\xB7 ";
        caption += part;
    }
    return caption;
}

bool isImageFileName(const std::filesystem::path& file)
{
    // A bare ".png" counts as a name without an extension in std::filesystem, so it is refused
    // here.
    if (!file.has_extension())
        return false;
    static const QMimeDatabase db;
    const QMimeType type
        = db.mimeTypeForFile(QString::fromStdString(file.filename().string()), QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() && type.name().startsWith(QLatin1String("image/"));
}

std::vector<std::filesystem::path> droppedPhotos(const QList<QUrl>& urls)
{
    std::vector<std::filesystem::path> photos;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const std::filesystem::path file = url.toLocalFile().toStdString();
        if (isImageFileName(file))
            photos.push_back(file);
    }
    return photos;
}

std::filesystem::path lessonForChoice(const std::filesystem::path& chosen)
{
    std::filesystem::path normal = chosen.lexically_normal();
    for (std::filesystem::path p = normal; !p.empty(); p = p.parent_path()) {
        if (p.extension() == ".glyphory")
            return p;
        // The parent of a root is the root itself, so without this stop an absolute path with no
        // lesson above it would loop forever.
        if (p == p.parent_path())
            break;
    }
    return normal;
}

QStringList photoNameFilters()
{
    QStringList patterns;
    // With the formats png and jpg the result is the single filter "Images (*.png *.jpg)".
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return { QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' '))) };
}

} // namespace glyphory
