#pragma once
// The structured export document: one lesson described for an outside video editor (canvas,
// sources with their copied files, ink strokes with timed points, chapters, note pages and a
// timeline of view events), every time on the export time line whose zero is the start of the
// earliest narration segment.
//
// The member names are the JSON keys (several are snake_case, as the editor reads them). Plain
// values; any thread. Writing goes through encodeDocument (SPVJson.h), whose byte form is fixed:
// compact, keys sorted at every level, "/" written as "\/", a non-finite number an error.

#include "core/json/JsonKit.h"
#include "core/lesson/LookSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// The current schema, written into every full document.
inline constexpr std::string_view spvSchema = "glyphory.spv.v1.1";
// The reduced older schema; a document carrying exactly this text leaves empty `pages` and
// `timeline` out.
inline constexpr std::string_view spvLegacySchema = "glyphory.spv.v1";

struct SPVCanvas {
    std::string aspect; // "16:9", "9:16", "1:1" or "4:5"
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    bool operator==(const SPVCanvas&) const = default;
};

struct SPVSource {
    std::string id; // "src1", "src2" …
    std::optional<std::string> file; // "sources/…", relative to the export folder
    std::string kind; // "photo", "video", "web" or "canvas"
    std::vector<double> rect_pct; // x, y, width, height in percent of the canvas
    std::string fit;
    std::vector<std::vector<double>> shown; // [start, end] spans on screen
    std::optional<std::string> url;
    std::optional<double> page_width;
    std::optional<double> page_height;
    std::optional<double> media_duration_s;
    bool operator==(const SPVSource&) const = default;
};

// Where a stroke was drawn.
struct SPVStrokePane {
    static constexpr std::string_view media = "media"; // on the source itself
    static constexpr std::string_view notes = "notes"; // on a note page
};

struct SPVStroke {
    std::string id; // "s1", "s2" …
    std::string source; // a source id, or "notes"
    std::string layer;
    std::string color; // "#RRGGBB"
    double width_px = 0;
    double opacity = 0;
    std::string pen;
    bool pointer = false;
    std::optional<double> fade_after_s;
    std::vector<std::vector<double>> points; // [t, x, y, pressure]
    double t_start = 0;
    double t_end = 0;
    std::optional<double> t_erased;
    std::string tool;
    std::string pane; // SPVStrokePane::media or ::notes
    std::optional<std::string> page;
    bool operator==(const SPVStroke&) const = default;
};

struct SPVChapter {
    double t = 0;
    std::string title;
    bool operator==(const SPVChapter&) const = default;
};

struct SPVPage {
    std::string id;
    double aspect = 0; // width over height
    std::optional<NotesBackground> background;
    std::optional<std::string> file;
    bool operator==(const SPVPage&) const = default;
};

struct SPVTimelineEvent {
    enum class Kind {
        strokeStart,
        strokeEnd,
        erase,
        sourceShown,
        notesShown,
        notesHidden,
        notesPageShown,
        viewport,
        magnifierOn,
        magnifierOff,
        magnifierUpdate,
        webScroll,
        videoPlay,
    };

    double t = 0;
    Kind type = Kind::strokeStart;
    std::optional<std::string> stroke;
    std::optional<std::string> source;
    std::optional<std::string> page;
    std::optional<double> zoom;
    std::optional<double> cx;
    std::optional<double> cy;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> radius;
    std::optional<double> media_time;
    std::optional<double> rate;
    std::optional<double> scroll_y;
    std::optional<double> viewport_height;

    // The kinds whose absent `source` is written as null (left out for every other kind).
    static bool sourceIsNullable(Kind kind);
    bool operator==(const SPVTimelineEvent&) const = default;
};

struct SPVDocument {
    std::string schema;
    std::string title;
    SPVCanvas canvas;
    double duration_s = 0;
    std::string narration;
    std::vector<SPVSource> sources;
    std::vector<SPVStroke> strokes;
    std::vector<SPVChapter> chapters;
    std::vector<SPVPage> pages;
    std::vector<SPVTimelineEvent> timeline;
    bool operator==(const SPVDocument&) const = default;
};

namespace json {
template<> struct EnumNames<SPVTimelineEvent::Kind> {
    using K = SPVTimelineEvent::Kind;
    static constexpr std::string_view typeName = "SPVTimelineEvent.Kind";
    static constexpr std::array<std::pair<K, std::string_view>, 13> cases { {
        { K::strokeStart, "stroke_start" },
        { K::strokeEnd, "stroke_end" },
        { K::erase, "erase" },
        { K::sourceShown, "source_shown" },
        { K::notesShown, "notes_shown" },
        { K::notesHidden, "notes_hidden" },
        { K::notesPageShown, "notes_page_shown" },
        { K::viewport, "viewport" },
        { K::magnifierOn, "magnifier_on" },
        { K::magnifierOff, "magnifier_off" },
        { K::magnifierUpdate, "magnifier_update" },
        { K::webScroll, "web_scroll" },
        { K::videoPlay, "video_play" },
    } };
};
} // namespace json

// Reading a document back (the editor's side, and the tests): required keys must be there;
// the defaults for missing keys are those the editor assumes (see SPVDocument.cpp).
void fromJson(const json::In& in, SPVCanvas& out);
void fromJson(const json::In& in, SPVSource& out);
void fromJson(const json::In& in, SPVStroke& out);
void fromJson(const json::In& in, SPVChapter& out);
void fromJson(const json::In& in, SPVPage& out);
void fromJson(const json::In& in, SPVTimelineEvent& out);
void fromJson(const json::In& in, SPVDocument& out);

} // namespace glyphory
