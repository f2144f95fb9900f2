// stage-layout: the stage geometry of one frame — photo card, notes sheet, camera and media slot,
// unposed and as projected quads — for a canvas, a stage style and a selfie placement, with an
// SVG drawing of the posed quads.

#include "tools/glyphoryctl/Command.h"

#include "core/json/JsonKit.h"
#include "core/support/AtomicFile.h"
#include "render/scene/SceneSampling.h"
#include "render/stage/geometry/StageFrameGeometry.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace glyphory::ctl {
namespace {

using namespace glyphory::stage;

// Returns a required side length as a double that is known to be whole, so paneLayout's cast to an
// integer loses nothing: 1080 passes, 1080.5 is refused. Both ends of the range are accepted. The
// floor comparison also refuses NaN, which slips through the two range tests.
double wholeSide(const Args& args, std::string_view flag)
{
    const auto text = option(args, flag);
    if (!text)
        throw UsageError { std::string(flag) + " is required" };
    const double v = number(*text, flag);
    if (v < 16 || v > 8192 || v != std::floor(v))
        throw UsageError { std::string(flag) + " must be a whole number within 16…8192" };
    return v;
}

// An absent option gives the fallback; a present one must match a raw name exactly as enumFromRaw
// reads it, and never falls back silently.
template<class E> E enumOption(const Args& args, std::string_view flag, E fallback)
{
    const auto text = option(args, flag);
    if (!text)
        return fallback;
    if (const auto v = json::enumFromRaw<E>(*text))
        return *v;
    // The message is built from the enum's own name table, so a newly named case shows up here
    // without an edit.
    std::string names;
    for (const auto& [value, raw] : json::EnumNames<E>::cases)
        names += (names.empty() ? "" : ", ") + std::string(raw);
    throw UsageError { std::string(flag) + " must be one of " + names };
}

// A lesson frame on the canvas: a 4:3 photo beside a 3:4 note page with ink, the panes split
// the way the scene splits them for the placement.
PaneLayout paneLayout(double W, double H, SelfiePlacement placement, double notesHidden)
{
    scene::LayoutInputs inputs;
    inputs.selfiePlacement = placement;
    // The comparison is strict, so a square canvas such as 1080 by 1080 is laid out as landscape.
    inputs.orientation = H > W ? RenderOptions::Orientation::portrait : RenderOptions::Orientation::landscape;
    inputs.hasNoteStrokes = true;
    inputs.notePageAspect = 0.75;
    inputs.canvas = RenderCanvas { std::int64_t(W), std::int64_t(H), 30, 1 };
    scene::PaneSplit split = scene::splitPanes(inputs, 0, false);
    // Set between the two calls: splitPanes returns a whole new split, and finishLayout has to see
    // the caller's value.
    split.notesHidden = notesHidden;
    return scene::finishLayout(inputs, split, false, std::nullopt, QSizeF(4, 3));
}

json::Json rectJson(const QRectF& r)
{
    return json::Json::array({ r.x(), r.y(), r.width(), r.height() });
}

json::Json quadJson(const Quad& q)
{
    json::Json out = json::Json::array();
    for (const QPointF& p : q)
        out.push_back(json::Json::array({ p.x(), p.y() }));
    return out;
}

json::Json wallJson(const WallPlacement& w)
{
    json::Json out = json::Out()
                         .set("verticalAxis", w.verticalAxis)
                         .set("yawDeg", w.yawDeg)
                         .set("pitchDeg", w.pitchDeg)
                         .set("z", w.z)
                         .take();
    out["axis"] = json::Json::array({ w.axis.x(), w.axis.y() });
    return out;
}

// One drawable part of the frame, read by both the JSON and the SVG output. The name is the JSON
// key and also selects the drawing style in svgDrawing. An empty wall means the part is not posed.
// The fill has no default, so each item has to supply one.
struct Item {
    std::string name;
    QRectF rect;
    Quad quad;
    std::optional<WallPlacement> wall;
    double depth = 0;
    const char* fill;
};

json::Json itemJson(const Item& item)
{
    json::Json out = json::Json::object();
    out["rect"] = rectJson(item.rect);
    out["quad"] = quadJson(item.quad);
    // Depth is a distance from the wall, so it is written only together with one; a flat item has
    // just its rect and quad.
    if (item.wall) {
        out["wall"] = wallJson(*item.wall);
        out["depth"] = item.depth;
    }
    return out;
}

// The quad of an unposed rectangle, clockwise on screen from the top left with y growing
// downwards. A rectangle at (10, 20) sized 100 by 50 gives (10, 20), (110, 20), (110, 70), (10,
// 70).
Quad flatQuad(const QRectF& r)
{
    return { QPointF(minX(r), minY(r)), QPointF(maxX(r), minY(r)), QPointF(maxX(r), maxY(r)),
        QPointF(minX(r), maxY(r)) };
}

std::string svgNumber(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

std::string svgDrawing(double W, double H, const PaneLayout& panes, const std::vector<Item>& items)
{
    std::ostringstream s;
    // The sides are streamed without svgNumber: whole numbers up to 8192 fit the stream's default
    // six digits, so 1920 prints as "1920".
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" viewBox=\"0 0 " << W << ' ' << H << "\">\n";
    s << "<rect width=\"" << W << "\" height=\"" << H << "\" fill=\"#0b0b0e\"/>\n";
    const auto outline = [&](const QRectF& r, const char* colour, const char* dash) {
        s << "<rect x=\"" << svgNumber(r.x()) << "\" y=\"" << svgNumber(r.y()) << "\" width=\""
          << svgNumber(r.width()) << "\" height=\"" << svgNumber(r.height()) << "\" fill=\"none\" stroke=\""
          << colour << "\" stroke-width=\"2\" stroke-dasharray=\"" << dash << "\"/>\n";
    };
    outline(panes.photoPane, "#444455", "4 8");
    outline(panes.notePane, "#444455", "4 8");
    // Later items are painted over earlier ones, so the order in which run adds them is the
    // stacking order.
    for (const Item& item : items) {
        // The slot gets a dashed outline only, with no filled quad and no label. The match is by
        // name, so the string has to stay the same as in run.
        if (item.name == "mediaSlot") {
            outline(item.rect, "#6f9fff", "16 8");
            continue;
        }
        outline(item.rect, item.fill, "2 6");
        s << "<polygon points=\"";
        for (const QPointF& p : item.quad)
            s << svgNumber(p.x()) << ',' << svgNumber(p.y()) << ' ';
        s << "\" fill=\"" << item.fill << "\" fill-opacity=\"0.55\" stroke=\"" << item.fill
          << "\" stroke-width=\"3\"/>\n";
        // Text is placed by its baseline, so the 28 down puts the 24 high label below the quad's
        // first corner: a corner at (100, 50) gives a baseline starting at (108, 78).
        s << "<text x=\"" << svgNumber(item.quad[0].x() + 8) << "\" y=\"" << svgNumber(item.quad[0].y() + 28)
          << "\" font-family=\"sans-serif\" font-size=\"24\" fill=\"#ffffff\">" << item.name << "</text>\n";
    }
    s << "</svg>\n";
    return s.str();
}

// Checks the options, builds the layout, has stageFrameGeometry pose it, then gathers the parts
// into one item list. The JSON and the optional SVG are both made from that list, so they describe
// the same frame.
int run(const Args& args)
{
    // Names the options this command reads, so that what remains is a stray argument; a new option
    // has to be added here too.
    if (!positional(args, { "--width", "--height", "--style", "--placement", "--notes-hidden", "--svg" })
             .empty())
        throw UsageError { "stage-layout takes no file arguments" };
    const double W = wholeSide(args, "--width");
    const double H = wholeSide(args, "--height");
    const StageStyle style = enumOption(args, "--style", StageStyle::openBook);
    const SelfiePlacement placement = enumOption(args, "--placement", SelfiePlacement::edgeBottomLeft);
    const double hidden = number(option(args, "--notes-hidden").value_or("0"), "--notes-hidden");
    if (hidden < 0 || hidden > 1)
        throw UsageError { "--notes-hidden must be within 0…1" };

    StageFrameInput in;
    in.layout = paneLayout(W, H, placement, hidden);
    in.notesContent = true;
    in.style = style;
    in.placement = placement;
    in.selfieAspect = 4.0 / 3.0;
    in.width = W;
    in.height = H;
    const StageFrameGeometry g = stageFrameGeometry(in);

    // The card and the sheet as the pose hangs them (lift 0 on their walls); the camera panel
    // 60 points in front of its wall.
    std::vector<Item> items;
    const StageLayout& card = g.card;
    items.push_back({ "card", card.cardRect, projectedQuad(card.cardRect, card.photoWall, 0, W, H),
        card.photoWall, 0, "#f2c14e" });
    // A hidden or empty sheet adds no item, so the "sheet" key is then missing from the JSON
    // rather than null.
    if (g.sheetShown && !isEmpty(g.placed.sheetRect))
        items.push_back(
            { "sheet", g.placed.sheetRect, projectedQuad(g.placed.sheetRect, g.placed.notesWall, 0, W, H),
                g.placed.notesWall, 0, "#e8e4d8" });
    // At most one camera item is added. The side panel is tested first, then the floor pose, and
    // any other selfie stays flat on the canvas.
    if (g.selfieRect) {
        const QRectF& r = *g.selfieRect;
        if (g.sidePanel) {
            // Without a wall of its own the camera hangs on the notes' wall.
            const WallPlacement wall = g.placed.webcamWall.value_or(g.placed.notesWall);
            // The same depth goes to the projection and into the item, so the JSON reports the
            // value the quad was made with.
            items.push_back(
                { "camera", r, projectedQuad(r, wall, sheetDepth, W, H), wall, sheetDepth, "#5ec4a8" });
        } else if (g.floorSelfie) {
            // Lying back on the floor, hinged at its top edge.
            WallPlacement floor;
            // The hinge is the middle of the top edge: a rectangle at (100, 600) that is 400 wide
            // turns about (300, 600).
            floor.axis = QPointF(midX(r), minY(r));
            floor.verticalAxis = false;
            floor.rect = r;
            floor.pitchDeg = -58;
            items.push_back({ "camera", r, projectedQuad(r, floor, 0, W, H), floor, 0, "#5ec4a8" });
        } else {
            items.push_back({ "camera", r, flatQuad(r), std::nullopt, 0, "#5ec4a8" });
        }
    }
    if (g.placed.mediaSlot)
        items.push_back(
            { "mediaSlot", *g.placed.mediaSlot, flatQuad(*g.placed.mediaSlot), std::nullopt, 0, "#6f9fff" });

    // The placement is taken from the computed geometry, not from the option, while the style and
    // notesHidden are the values asked for.
    json::Json out = json::Out()
                         .set("width", W)
                         .set("height", H)
                         .set("style", std::string(json::rawValue(style)))
                         .set("placement", std::string(json::rawValue(g.placement)))
                         .set("notesHidden", hidden)
                         .set("capAspect", g.placed.capAspect)
                         .take();
    // Item names share one object with the keys set above, so a name must be unique and differ
    // from those keys, or it would overwrite an entry.
    for (const Item& item : items)
        out[item.name] = itemJson(item);
    std::printf("%s\n", json::dumpPretty(out).c_str());

    if (const auto svg = option(args, "--svg"))
        writeFileAtomically(*svg, svgDrawing(W, H, in.layout, items));
    return 0;
}

} // namespace

// The style names in this help text are written by hand, unlike those in enumOption's message, so
// a new style has to be added here.
GLYPHORY_CTL_COMMAND("stage-layout",
    "--width <points> --height <points> [--style flat|openBook|dolly] [--placement <placement>] "
    "[--notes-hidden <0…1>] [--svg <out.svg>]",
    "the posed stage geometry of one frame as JSON, optionally drawn as SVG", run);

} // namespace glyphory::ctl
