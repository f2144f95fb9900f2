/*
 * Reads an export document back from JSON. The document's reader asks for whole vectors of
 * sources, strokes, chapters, pages and events, and each element is filled by its own overload
 * here. A key read with get has to be there; one read with opt may be missing, and then either
 * stays none or takes a fallback. The stroke's fallbacks build on fields read just before them, so
 * the order of its lines matters.
 */
#include "export/structured/SPVDocument.h"

namespace glyphory {

// Concerns writing only: the event reader below does not consult it and leaves an absent source as
// none for each kind.
bool SPVTimelineEvent::sourceIsNullable(Kind kind)
{
    return kind == Kind::sourceShown || kind == Kind::viewport || kind == Kind::webScroll
        || kind == Kind::videoPlay;
}

void fromJson(const json::In& in, SPVCanvas& out)
{
    out.aspect = in.get<std::string>("aspect");
    out.width = in.get<std::int64_t>("width");
    out.height = in.get<std::int64_t>("height");
    out.fps = in.get<std::int64_t>("fps");
}

void fromJson(const json::In& in, SPVSource& out)
{
    out.id = in.get<std::string>("id");
    out.file = in.opt<std::string>("file");
    out.kind = in.get<std::string>("kind");
    out.rect_pct = in.get<std::vector<double>>("rect_pct");
    out.fit = in.get<std::string>("fit");
    // The inner lists are plain vectors, so their length is not fixed by the type; test it before
    // taking a start and an end.
    out.shown = in.get<std::vector<std::vector<double>>>("shown");
    out.url = in.opt<std::string>("url");
    out.page_width = in.opt<double>("page_width");
    out.page_height = in.opt<double>("page_height");
    out.media_duration_s = in.opt<double>("media_duration_s");
}

void fromJson(const json::In& in, SPVStroke& out)
{
    out.id = in.get<std::string>("id");
    out.source = in.get<std::string>("source");
    out.color = in.get<std::string>("color");
    out.width_px = in.get<double>("width_px");
    out.opacity = in.get<double>("opacity");
    out.pen = in.get<std::string>("pen");
    out.pointer = in.get<bool>("pointer");
    out.points = in.get<std::vector<std::vector<double>>>("points");
    // An older writer left these out; the points still say when the stroke was drawn.
    out.layer = in.opt<std::string>("layer").value_or("ink");
    // Element 0 of a point is its time. Both emptiness tests are needed, because front() of an
    // empty vector is undefined. Points at 2.5 and 3.1 with neither time written give t_start 2.5
    // and t_end 3.1; with no points both become 0.
    const double firstT = !out.points.empty() && !out.points.front().empty() ? out.points.front().front() : 0;
    out.t_start = in.opt<double>("t_start").value_or(firstT);
    // Has to follow t_start: a stroke without points that was written with t_start 4 and no t_end
    // ends at 4, not at 0.
    const double lastT
        = !out.points.empty() && !out.points.back().empty() ? out.points.back().front() : out.t_start;
    out.t_end = in.opt<double>("t_end").value_or(lastT);
    out.tool = in.opt<std::string>("tool").value_or(out.pen);
    out.pane = in.opt<std::string>("pane").value_or(std::string(SPVStrokePane::media));
    // No value is made up for these three, so a missing time can still be told from a time of 0.
    out.fade_after_s = in.opt<double>("fade_after_s");
    out.t_erased = in.opt<double>("t_erased");
    out.page = in.opt<std::string>("page");
}

void fromJson(const json::In& in, SPVChapter& out)
{
    out.t = in.get<double>("t");
    out.title = in.get<std::string>("title");
}

void fromJson(const json::In& in, SPVPage& out)
{
    out.id = in.get<std::string>("id");
    out.aspect = in.get<double>("aspect");
    out.background = in.opt<NotesBackground>("background");
    out.file = in.opt<std::string>("file");
}

// One flat record serves all kinds. The type does not decide which fields must be present, so a
// viewport event without zoom reads without complaint, and whoever uses the event has to test each
// field first.
void fromJson(const json::In& in, SPVTimelineEvent& out)
{
    out.t = in.get<double>("t");
    // Matched through the EnumNames table ("web_scroll" gives webScroll), so a new kind needs a
    // row there and a larger array count.
    out.type = in.get<SPVTimelineEvent::Kind>("type");
    out.stroke = in.opt<std::string>("stroke");
    out.source = in.opt<std::string>("source");
    out.page = in.opt<std::string>("page");
    out.zoom = in.opt<double>("zoom");
    out.cx = in.opt<double>("cx");
    out.cy = in.opt<double>("cy");
    out.x = in.opt<double>("x");
    out.y = in.opt<double>("y");
    out.radius = in.opt<double>("radius");
    out.media_time = in.opt<double>("media_time");
    out.rate = in.opt<double>("rate");
    out.scroll_y = in.opt<double>("scroll_y");
    out.viewport_height = in.opt<double>("viewport_height");
}

void fromJson(const json::In& in, SPVDocument& out)
{
    // Kept as text and not compared with the known schemas, so the full and the reduced document
    // share this reader.
    out.schema = in.get<std::string>("schema");
    out.title = in.get<std::string>("title");
    out.canvas = in.get<SPVCanvas>("canvas");
    out.duration_s = in.get<double>("duration_s");
    out.narration = in.get<std::string>("narration");
    out.sources = in.get<std::vector<SPVSource>>("sources");
    out.strokes = in.get<std::vector<SPVStroke>>("strokes");
    out.chapters = in.get<std::vector<SPVChapter>>("chapters");
    // A reduced document leaves both out when they are empty.
    out.pages = in.opt<std::vector<SPVPage>>("pages").value_or(std::vector<SPVPage> {});
    out.timeline
        = in.opt<std::vector<SPVTimelineEvent>>("timeline").value_or(std::vector<SPVTimelineEvent> {});
}

} // namespace glyphory
