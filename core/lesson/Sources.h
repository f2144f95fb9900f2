/*
 * Defines the plain value records that describe a lesson's media and input, with the texts their
 * enumerations have in JSON. Details that may be unknown are std::optional, which keeps "not
 * given" apart from zero or empty text. The records own their data and compare field by field. The
 * converters declared at the end carry them to and from the json kit's types.
 */
#pragma once
// A lesson's sources, chapter marks, narration segments, capture mode and recorded input events.

#include "core/lesson/LookSettings.h"

#include <optional>
#include <string>
#include <vector>

namespace glyphory {

enum class SourceKind { photo, video, web, canvas };
enum class CaptureMode { renderFromSource, sidecar, screenDemo };

struct ExifInfo {
    std::optional<double> aperture;
    std::optional<double> shutterSeconds;
    std::optional<double> iso;
    std::optional<double> focalLengthMM;
    std::optional<std::string> lens;
    std::optional<std::string> camera;
    // True only when no field is given. A given value counts even if it is 0 or an empty text, so
    // a lens of "" already makes this false.
    bool isEmpty() const { return *this == ExifInfo {}; }
    // Absent equals absent but differs from a given 0. A NaN makes a record unequal even to
    // itself, here and in the other records holding doubles.
    bool operator==(const ExifInfo&) const = default;
};

// The id is what orderedSources() matches on. Two sources may share one there: both are kept, in
// their given order.
struct MediaSource {
    Uuid id;
    std::string path; // relative to the lesson bundle
    std::optional<ExifInfo> exif;
    std::optional<SourceKind> kind;
    std::optional<double> durationSeconds;
    std::optional<std::string> webURL;
    std::optional<double> pageWidth;
    std::optional<double> pageHeight;
    std::optional<NotesBackground> background;
    std::optional<double> pageAspect;
    bool operator==(const MediaSource&) const = default;
};

struct Chapter {
    Uuid id;
    double t = 0;
    std::string title;
    bool operator==(const Chapter&) const = default;
};

struct AudioSegment {
    std::string path; // relative to the lesson bundle
    double startT = 0;
    bool operator==(const AudioSegment&) const = default;
};

struct InputEvent {
    enum class Kind {
        move,
        down,
        up,
        drag,
        tabletPoint,
        tabletProximityEnter,
        tabletProximityExit,
        scroll,
        key
    };
    double t = 0;
    Kind kind = Kind::move;
    double x = 0;
    double y = 0;
    std::int64_t button = 0;
    double pressure = 0;
    std::optional<double> tiltX;
    std::optional<double> tiltY;
    bool isTablet = false;
    bool operator==(const InputEvent&) const = default;
};

// The sources rearranged by `order`: those the order names first, by the position of the id's
// first occurrence (ties keep their given order), then the rest in their given order.
std::vector<MediaSource> orderedSources(
    const std::vector<MediaSource>& sources, const std::vector<Uuid>& order);

namespace json {
GLYPHORY_ENUM_NAMES(SourceKind, 4, { SourceKind::photo, "photo" }, { SourceKind::video, "video" },
    { SourceKind::web, "web" }, { SourceKind::canvas, "canvas" })
GLYPHORY_ENUM_NAMES(CaptureMode, 3, { CaptureMode::renderFromSource, "renderFromSource" },
    { CaptureMode::sidecar, "sidecar" }, { CaptureMode::screenDemo, "screenDemo" })
template<> struct EnumNames<InputEvent::Kind> {
    using K = InputEvent::Kind;
    // The count in `cases` must grow with the enumeration. Raising it to 10 without adding a pair
    // would still compile and leave a last entry of `move` with an empty text.
    static constexpr std::string_view typeName = "InputEvent.Kind";
    static constexpr std::array<std::pair<K, std::string_view>, 9> cases { {
        { K::move, "move" },
        { K::down, "down" },
        { K::up, "up" },
        { K::drag, "drag" },
        { K::tabletPoint, "tabletPoint" },
        { K::tabletProximityEnter, "tabletProximityEnter" },
        { K::tabletProximityExit, "tabletProximityExit" },
        { K::scroll, "scroll" },
        { K::key, "key" },
    } };
};
} // namespace json

// Declared in the records' own namespace so that argument-dependent lookup can find them from the
// json kit's templates.
void fromJson(const json::In& in, ExifInfo& out);
json::Json toJson(const ExifInfo& v);
void fromJson(const json::In& in, MediaSource& out);
json::Json toJson(const MediaSource& v);
void fromJson(const json::In& in, Chapter& out);
json::Json toJson(const Chapter& v);
void fromJson(const json::In& in, AudioSegment& out);
json::Json toJson(const AudioSegment& v);
void fromJson(const json::In& in, InputEvent& out);
json::Json toJson(const InputEvent& v);

} // namespace glyphory
