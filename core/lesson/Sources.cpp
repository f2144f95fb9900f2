/*
 * Rearranges a lesson's sources by a list of ids and converts its source, chapter, audio and input
 * event records to and from JSON. Each fromJson fills a record the caller supplies, and the toJson
 * beside it writes the same keys, so a key renamed in one must be renamed in the other. No
 * function here keeps state between calls.
 */
#include "core/lesson/Sources.h"

#include <algorithm>
#include <unordered_map>

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

// With sources A, B, C, D and order C, X, A, C the result is C, A, B, D: X matches no source and
// adds nothing, and the second C is ignored. The result has as many elements as `sources`,
// whatever the order holds.
std::vector<MediaSource> orderedSources(
    const std::vector<MediaSource>& sources, const std::vector<Uuid>& order)
{
    std::unordered_map<Uuid, std::size_t> position;
    for (std::size_t i = 0; i < order.size(); ++i)
        position.emplace(order[i], i); // emplace keeps the first occurrence
    // Pointers into `sources`, so sorting moves small pairs and each source is copied once, into
    // the result. They hold because `sources` is not changed during the call.
    std::vector<std::pair<std::size_t, const MediaSource*>> placed;
    std::vector<MediaSource> result;
    std::vector<const MediaSource*> unplaced;
    for (const auto& s : sources) {
        if (const auto it = position.find(s.id); it != position.end())
            placed.emplace_back(it->second, &s);
        else
            unplaced.push_back(&s);
    }
    // Sources sharing an id have the same position; a plain sort could swap them.
    std::stable_sort(
        placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.reserve(sources.size());
    for (const auto& p : placed)
        result.push_back(*p.second);
    for (const auto* s : unplaced)
        result.push_back(*s);
    return result;
}

void fromJson(const In& in, ExifInfo& out)
{
    out.aperture = in.opt<double>("aperture");
    out.shutterSeconds = in.opt<double>("shutterSeconds");
    out.iso = in.opt<double>("iso");
    out.focalLengthMM = in.opt<double>("focalLengthMM");
    out.lens = in.opt<std::string>("lens");
    out.camera = in.opt<std::string>("camera");
}

Json toJson(const ExifInfo& v)
{
    return Out()
        .opt("aperture", v.aperture)
        .opt("shutterSeconds", v.shutterSeconds)
        .opt("iso", v.iso)
        .opt("focalLengthMM", v.focalLengthMM)
        .opt("lens", v.lens)
        .opt("camera", v.camera)
        .take();
}

// Only id and path are read with get into plain fields; the others go through opt into optionals.
// Every field is assigned, so nothing of an earlier value in `out` remains.
void fromJson(const In& in, MediaSource& out)
{
    out.id = in.get<Uuid>("id");
    out.path = in.get<std::string>("path");
    out.exif = in.opt<ExifInfo>("exif");
    out.kind = in.opt<SourceKind>("kind");
    out.durationSeconds = in.opt<double>("durationSeconds");
    out.webURL = in.opt<std::string>("webURL");
    out.pageWidth = in.opt<double>("pageWidth");
    out.pageHeight = in.opt<double>("pageHeight");
    out.background = in.opt<NotesBackground>("background");
    out.pageAspect = in.opt<double>("pageAspect");
}

Json toJson(const MediaSource& v)
{
    return Out()
        .set("id", v.id)
        .set("path", v.path)
        .opt("exif", v.exif)
        .opt("kind", v.kind)
        .opt("durationSeconds", v.durationSeconds)
        .opt("webURL", v.webURL)
        .opt("pageWidth", v.pageWidth)
        .opt("pageHeight", v.pageHeight)
        .opt("background", v.background)
        .opt("pageAspect", v.pageAspect)
        .take();
}

void fromJson(const In& in, Chapter& out)
{
    out.id = in.get<Uuid>("id");
    out.t = in.get<double>("t");
    out.title = in.get<std::string>("title");
}

Json toJson(const Chapter& v)
{
    return Out().set("id", v.id).set("t", v.t).set("title", v.title).take();
}

void fromJson(const In& in, AudioSegment& out)
{
    out.path = in.get<std::string>("path");
    out.startT = in.get<double>("startT");
}

Json toJson(const AudioSegment& v)
{
    return Out().set("path", v.path).set("startT", v.startT).take();
}

// The tilts alone are optional here, so an event without them stays distinct from one whose tilt
// is 0.
void fromJson(const In& in, InputEvent& out)
{
    out.t = in.get<double>("t");
    out.kind = in.get<InputEvent::Kind>("kind");
    out.x = in.get<double>("x");
    out.y = in.get<double>("y");
    out.button = in.get<std::int64_t>("button");
    out.pressure = in.get<double>("pressure");
    out.tiltX = in.opt<double>("tiltX");
    out.tiltY = in.opt<double>("tiltY");
    out.isTablet = in.get<bool>("isTablet");
}

Json toJson(const InputEvent& v)
{
    return Out()
        .set("t", v.t)
        .set("kind", v.kind)
        .set("x", v.x)
        .set("y", v.y)
        .set("button", v.button)
        .set("pressure", v.pressure)
        .opt("tiltX", v.tiltX)
        .opt("tiltY", v.tiltY)
        .set("isTablet", v.isTablet)
        .take();
}

} // namespace glyphory
