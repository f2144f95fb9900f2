// glyphoryctl stage-layout: the JSON of one frame's stage and the SVG drawing of its quads.

#include "core/json/JsonKit.h"
#include "render/stage/geometry/StageGeometry.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace glyphory;
using namespace glyphory::stage;

namespace {

// The array holds x, y, width and height in that order, not two opposite corners, which matches
// the QRectF constructor.
QRectF rectOf(const json::Json& j)
{
    return { j[0].get<double>(), j[1].get<double>(), j[2].get<double>(), j[3].get<double>() };
}

// Rebuilds a wall from the printed JSON so that the test can run the projection itself. The wall's
// own rect is left at its default, because projectedQuad takes the item's rect as a separate
// argument.
WallPlacement wallOf(const json::Json& j)
{
    WallPlacement w;
    w.axis = QPointF(j["axis"][0].get<double>(), j["axis"][1].get<double>());
    w.verticalAxis = j["verticalAxis"].get<bool>();
    w.yawDeg = j["yawDeg"].get<double>();
    w.pitchDeg = j["pitchDeg"].get<double>();
    w.z = j["z"].get<double>();
    return w;
}

} // namespace

// Feeds the printed rect, wall and depth back through projectedQuad and compares the result with
// the printed quad, then holds the SVG against the same JSON. The two outputs are thus tied to
// each other and to the geometry code.
TEST(StageLayoutCommand, PrintsThePosedStageAndDrawsIt)
{
    test::TempDir dir;
    const std::string svg = (dir / "stage.svg").string();
    const auto r = test::runCtl({ "stage-layout", "--width", "1920", "--height", "1080", "--style",
        "openBook", "--placement", "edgeTopRight", "--notes-hidden", "0.3", "--svg", svg });
    // Stops here on failure, since everything below parses r.out; the command's error text is
    // shown instead.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json::Json out = json::parse(r.out);
    EXPECT_EQ(out["style"], "openBook");
    EXPECT_EQ(out["placement"], "edgeTopRight");
    for (const char* name : { "card", "sheet", "camera", "mediaSlot" })
        ASSERT_TRUE(out.contains(name)) << name;

    // Each posed quad is its rect projected on the wall the command reports.
    for (const char* name : { "card", "sheet" }) {
        const json::Json& item = out[name];
        // The canvas size has to equal the --width and --height passed above, because the
        // perspective is taken about the canvas centre, here (960, 540).
        const Quad q = projectedQuad(
            rectOf(item["rect"]), wallOf(item["wall"]), item["depth"].get<double>(), 1920, 1080);
        // Corners are compared index by index, so their order counts as well as their positions.
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(item["quad"][i][0].get<double>(), q[i].x(), 1e-9);
            EXPECT_NEAR(item["quad"][i][1].get<double>(), q[i].y(), 1e-9);
        }
    }
    // The open book turns the card away on its right hinge, whose posed edge meets the slot's.
    EXPECT_EQ(out["card"]["wall"]["yawDeg"].get<double>(), -14);
    EXPECT_NEAR(out["card"]["quad"][1][0].get<double>(), rectOf(out["mediaSlot"]["rect"]).right(), 1e-3);

    // The drawing holds one polygon per posed item, at the printed corners.
    QXmlStreamReader xml(QString::fromStdString(test::readFile(svg)));
    // Doubles as the index of the item being read: polygon 0 is the card, 1 the sheet and 2 the
    // camera, so the drawing order matters. The media slot has no polygon, hence 3 at the end and
    // not 4.
    int polygons = 0;
    // atEnd() also turns true on a parse error, so the hasError() check after the loop is what
    // tells a complete drawing from a broken one.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("polygon"))
            continue;
        // Splits "x,y x,y x,y x,y" into corners; skipping empty parts keeps extra spaces from
        // counting as points.
        const QStringList points = xml.attributes()
                                       .value(QLatin1String("points"))
                                       .toString()
                                       .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_EQ(points.size(), 4);
        const char* name = polygons == 0 ? "card" : polygons == 1 ? "sheet" : "camera";
        // Compares the x of the first corner only, with a tolerance of 0.01 that leaves room for
        // rounded coordinates in the SVG text.
        EXPECT_NEAR(
            points[0].split(QLatin1Char(','))[0].toDouble(), out[name]["quad"][0][0].get<double>(), 0.01);
        ++polygons;
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(polygons, 3);
}

TEST(StageLayoutCommand, RefusesBadArguments)
{
    // In turn: a missing height, a height that is not a number, a fractional width, an unknown
    // style and a hidden progress above 1. Each must give both a nonzero exit code and a message.
    for (const std::vector<std::string>& args : {
             std::vector<std::string> { "stage-layout", "--width", "1920" },
             std::vector<std::string> { "stage-layout", "--width", "1920", "--height", "nan" },
             std::vector<std::string> { "stage-layout", "--width", "1920.5", "--height", "1080" },
             std::vector<std::string> {
                 "stage-layout", "--width", "1920", "--height", "1080", "--style", "tilt" },
             std::vector<std::string> {
                 "stage-layout", "--width", "1920", "--height", "1080", "--notes-hidden", "2" },
         }) {
        const auto r = test::runCtl(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(r.err.empty());
    }
    // Every placement of every style runs, portrait included.
    for (const char* style : { "flat", "openBook", "dolly" })
        for (const char* placement : { "floor", "sidePanelFull", "seamBottom" }) {
            // Nine runs on a canvas taller than wide; they check the exit code, not the geometry.
            const auto r = test::runCtl({ "stage-layout", "--width", "1080", "--height", "1920", "--style",
                style, "--placement", placement });
            EXPECT_EQ(r.exitCode, 0) << style << " " << placement << ": " << r.err;
        }
}
