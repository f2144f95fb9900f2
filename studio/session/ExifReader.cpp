/*
 * Extracts six camera values from a photo's metadata, trying Exiv2 first and libheif second.
 * ExifReader::read fills one Exiv2::ExifData from whichever source works, then number() and text()
 * look up each tag and drop values of the wrong type. A failure in the first source only leads to
 * the second; later ones end in an empty result.
 */
#include "studio/session/ExifReader.h"

#include "render/scene/PhotoDecoder.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace glyphory {

namespace {

void prepareLibrary()
{
    // The two settings are global to the library. call_once makes threads that arrive together
    // wait until they are in place before opening a photo.
    static std::once_flag once;
    std::call_once(once, [] {
        // HEIC photos keep their EXIF in an ISO base media box the library reads only when asked.
        Exiv2::enableBMFF(true);
        // Damaged metadata is no news for the user: the photo simply has no camera data.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Accepts only types stored as numbers, so an aperture written as the string "2.8" is treated as
// absent and not parsed.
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

// Divides rationals in double, so 28/10 gives 2.8 at full precision and a zero denominator gives
// infinity or NaN, which number() rejects. The caller must make sure that component n exists.
double valueAt(const Exiv2::Value& value, long n)
{
    const Exiv2::TypeId type = value.typeId();
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
        const Exiv2::Rational r = value.toRational(n);
        return static_cast<double>(r.first) / static_cast<double>(r.second);
    }
    return static_cast<double>(value.toFloat(n));
}

// The result points into data and is valid only while data lives unchanged.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key)
{
    const auto it = data.findKey(Exiv2::ExifKey(key));
    return it == data.end() ? nullptr : &*it;
}

std::optional<double> number(const Exiv2::ExifData& data, const char* key)
{
    const Exiv2::Exifdatum* datum = find(data, key);
    // The count test protects the read of component 0 below from a tag that holds no values.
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
    // A tag holding nothing but terminators yields a present, empty string.
    return s;
}

// A HEIF photo's EXIF block through libheif, for files whose boxes the metadata library does not
// find its way through. The block starts with the offset of its TIFF header.
Exiv2::ExifData heifExif(const std::filesystem::path& file)
{
    // The block's size comes from the file, so 16 MiB caps what is allocated for it.
    constexpr std::size_t maxBlock = 16u << 20;
    Exiv2::ExifData exif;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(
        heif_context_alloc(), heif_context_free);
    if (!context || heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
        return exif;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw)
        return exif;
    // Declared after the context, so the handle is released first.
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        raw, heif_image_handle_release);
    heif_item_id id = 0;
    // Room for one id only: when there are several Exif blocks, just one is used.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1)
        return exif;
    const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    // Below 4 bytes the offset field itself is incomplete, and the unsigned size - 4 further down
    // would wrap round.
    if (size < 4 || size > maxBlock)
        return exif;
    std::vector<std::uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok)
        return exif;
    // The offset is big-endian and counts from the end of its own four bytes. Bytes 0, 0, 0, 6
    // give 6, so in a block of 100 the TIFF header starts at byte 10 and 90 bytes go to the
    // parser.
    const std::size_t offset = (std::size_t(block[0]) << 24) | (std::size_t(block[1]) << 16)
        | (std::size_t(block[2]) << 8) | std::size_t(block[3]);
    // Compared against size - 4 instead of adding to offset, so a huge stored offset cannot
    // overflow the test.
    if (offset > size - 4)
        return exif;
    Exiv2::ExifParser::decode(exif, block.data() + 4 + offset, static_cast<uint32_t>(size - 4 - offset));
    return exif;
}

} // namespace

std::optional<ExifInfo> ExifReader::read(const std::filesystem::path& imageAt)
{
    prepareLibrary();
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(imageAt, ec))
            return std::nullopt;
        Exiv2::ExifData data;
        // Has its own catch so that a file Exiv2 cannot open or parse still reaches the HEIF
        // attempt below.
        try {
            auto image = Exiv2::ImageFactory::open(imageAt.string());
            if (image.get()) {
                image->readMetadata();
                data = image->exifData();
            }
        } catch (const std::exception&) {
            data.clear();
        }
        // Runs only when the first attempt yielded no tags at all; the two sources are not merged.
        if (data.empty() && scene::looksLikeHeif(imageAt))
            data = heifExif(imageAt);
        ExifInfo info;
        info.aperture = number(data, "Exif.Photo.FNumber");
        info.shutterSeconds = number(data, "Exif.Photo.ExposureTime");
        // A list of numbers; its first counts.
        info.iso = number(data, "Exif.Photo.ISOSpeedRatings");
        info.focalLengthMM = number(data, "Exif.Photo.FocalLength");
        info.lens = text(data, "Exif.Photo.LensModel");
        info.camera = text(data, "Exif.Image.Model");
        // Metadata may exist without any of the wanted tags; that counts as no camera data.
        if (info.isEmpty())
            return std::nullopt;
        return info;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace glyphory
