#pragma once
// Turns one loaded lesson into the structured export document, the list of files to copy into
// the export folder and the counts of the export report; derives the reduced older document and
// encodes either one. Pure functions: no files are read or written, nothing is kept between
// calls; any thread.
//
// Export time: a lesson time minus `t0` (the earliest narration start), rounded to 3 decimals
// (halves away from zero) and raised to 0 when negative or not a number.

#include "core/lesson/Project.h"
#include "export/structured/SPVDocument.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace glyphory {

struct SPVMapInput {
    Project project;
    std::vector<Stroke> strokes; // in file order
    // Upright pixel sizes (orientation applied) of the source images that could be measured.
    std::unordered_map<Uuid, SizeF> photoPixelSizes;
    double t0 = 0; // lesson time that becomes export time 0
    std::optional<double> audioEnd; // lesson time the last narration ends; none without narration
    std::optional<std::filesystem::path> bundleURL; // only for the copy-path check
};

struct SPVSourceCopy {
    std::string from; // relative to the lesson bundle
    std::string to; // relative to the export folder ("sources/…")
    bool operator==(const SPVSourceCopy&) const = default;
};

struct SPVMapResult {
    SPVDocument document;
    std::vector<SPVSourceCopy> sourceCopies; // sources in source order, then page backgrounds
    std::int64_t noteStrokes = 0;
    std::int64_t skippedStrokes = 0; // their source is not in the lesson
    std::int64_t pointsIn = 0; // before thinning
    std::int64_t pointsOut = 0; // after thinning
};

namespace SPVMapper {

// The current-schema document of a lesson. Never fails: strokes on missing sources are
// skipped and counted, absent data makes absent fields.
SPVMapResult map(const SPVMapInput& input);

// The reduced "glyphory.spv.v1" document: no canvas sources, every kept source a "photo",
// only media strokes on kept sources, no pages and no timeline.
SPVDocument legacyDocument(const SPVDocument& current);

// The document's bytes (SPVJson.h); throws json::JsonError on a number that is not finite.
std::string encode(const SPVDocument& document);

// The view events of the lesson's sample lists, sorted by time (stable). `sources` are the
// exported sources (index i has the id of lesson source i); `index` maps a source UUID to its
// position in the lesson.
std::vector<SPVTimelineEvent> timeline(const Project& project, const std::vector<SPVSource>& sources,
    const std::unordered_map<Uuid, std::size_t>& index, double t0);

// Thins dense pen samples: keeps the first and last point and each point at least 1/120 s after
// the last kept one that moved at least 0.0005 or changed pressure by at least 0.02.
std::vector<StrokePoint> decimate(const std::vector<StrokePoint>& points);

// "com.apple.ink.Marker" → "marker", "PK.Pencil" → "pencil"; an empty result is "pen".
std::string toolName(std::string_view penID);

// Whether a bundle-relative path may be copied: the safe relative path rule, and, when the
// bundle is known, still inside it with symbolic links resolved.
bool isSafeCopyPath(std::string_view path, const SPVMapInput& input);

// Rounding to `decimals` places, halves away from zero; a NaN stays NaN.
double rounded(double value, int decimals);
// The export time of lesson time `t`.
double exportTime(double t, double t0);

} // namespace SPVMapper

} // namespace glyphory
