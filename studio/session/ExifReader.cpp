#include "studio/session/ExifReader.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>

namespace glyphory {

namespace {

void prepareLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // HEIC photos keep their EXIF in an ISO base media box the library reads only when asked.
        Exiv2::enableBMFF(true);
        // Damaged metadata is no news for the user: the photo simply has no camera data.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

bool isNumeric(Exiv2::TypeId type)
{
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return true;
    default:
        return false;
    }
}

double valueAt(const Exiv2::Value& value, long n)
{
    const Exiv2::TypeId type = value.typeId();
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
        const Exiv2::Rational r = value.toRational(n);
        return static_cast<double>(r.first) / static_cast<double>(r.second);
    }
    return static_cast<double>(value.toFloat(n));
}

const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key)
{
    const auto it = data.findKey(Exiv2::ExifKey(key));
    return it == data.end() ? nullptr : &*it;
}

std::optional<double> number(const Exiv2::ExifData& data, const char* key)
{
    const Exiv2::Exifdatum* datum = find(data, key);
    if (!datum || !isNumeric(datum->typeId()) || datum->count() < 1)
        return std::nullopt;
    const double v = valueAt(datum->value(), 0);
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::optional<std::string> text(const Exiv2::ExifData& data, const char* key)
{
    const Exiv2::Exifdatum* datum = find(data, key);
    if (!datum || datum->typeId() != Exiv2::asciiString)
        return std::nullopt;
    std::string s = datum->toString();
    // The stored terminator is no part of the text.
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

} // namespace

std::optional<ExifInfo> ExifReader::read(const std::filesystem::path& imageAt)
{
    prepareLibrary();
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(imageAt, ec))
            return std::nullopt;
        auto image = Exiv2::ImageFactory::open(imageAt.string());
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& data = image->exifData();
        ExifInfo info;
        info.aperture = number(data, "Exif.Photo.FNumber");
        info.shutterSeconds = number(data, "Exif.Photo.ExposureTime");
        // A list of numbers; its first counts.
        info.iso = number(data, "Exif.Photo.ISOSpeedRatings");
        info.focalLengthMM = number(data, "Exif.Photo.FocalLength");
        info.lens = text(data, "Exif.Photo.LensModel");
        info.camera = text(data, "Exif.Image.Model");
        if (info.isEmpty())
            return std::nullopt;
        return info;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace glyphory
