// The brand shapes: the mark's turn (QTransform's order pinned), its fit, the underline and the
// paper's rules, and each drawing against cairo drawing the same description independently.

#include "studio/screens/brand/BrandPaths.h"
#include "studio/screens/theme/ThemeRules.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace glyphory {
namespace {

using test::TempDir;

// Where the bar's first point (402, 280) lands after the four steps, worked by hand: +(512, 522)
// → (914, 802); turned 30° (y down, so clockwise on screen) → (914 cos − 802 sin, 914 sin + 802 cos)
// = (390.54, 1151.55); ×0.71 → (277.29, 817.60); −(512, 540) → (−234.71, 277.60).
TEST(BangMark, StepsApplyInTheOrderWritten)
{
    const QPointF p = bangMarkTurn().map(QPointF(402, 280));
    EXPECT_NEAR(p.x(), -234.71, 0.01);
    EXPECT_NEAR(p.y(), 277.60, 0.01);
    // The other order (QTransform's calls read as if appended) lands somewhere else entirely.
    QTransform appended;
    appended.translate(512, 522);
    appended.rotateRadians(M_PI / 6);
    appended.scale(0.71, 0.71);
    appended.translate(-512, -540);
    EXPECT_GT(QLineF(appended.map(QPointF(402, 280)), p).length(), 100);
}

TEST(BangMark, LeansLikeItalicAndFitsItsRectangle)
{
    // The bar's top (its first curve's end, design y 280) sits right of its bottom (y 604).
    const QTransform t = bangMarkTurn();
    EXPECT_GT(t.map(QPointF(512, 280)).x(), t.map(QPointF(512, 604)).x());

    for (const QRectF r :
        { QRectF(0, 0, 0.542 * 15, 0.73 * 15), QRectF(10, 20, 200, 40), QRectF(5, 5, 30, 300) }) {
        const QRectF b = bangMarkPath(r).boundingRect();
        EXPECT_GE(b.left(), r.left() - 1e-6);
        EXPECT_LE(b.right(), r.right() + 1e-6);
        EXPECT_GE(b.top(), r.top() - 1e-6);
        EXPECT_LE(b.bottom(), r.bottom() + 1e-6);
        // Tight in one direction, centred in the other.
        const bool byHeight = std::abs(b.height() - r.height()) < 1e-6;
        EXPECT_TRUE(byHeight || std::abs(b.width() - r.width()) < 1e-6);
        EXPECT_NEAR(b.center().x(), r.center().x(), 1e-6);
        EXPECT_NEAR(b.center().y(), r.center().y(), 1e-6);
    }
    // Without an area the turned outline comes back as it is.
    EXPECT_EQ(bangMarkPath(QRectF()).boundingRect(), bangMarkTurn().map(bangMarkDesignPath()).boundingRect());
}

TEST(HandUnderline, CurvesScaleWithTheWidth)
{
    EXPECT_TRUE(doubleUnderlinePath(false, 0).isEmpty());
    EXPECT_TRUE(doubleUnderlinePath(true, -3).isEmpty());
    const auto strokes = handUnderlineStrokes(300);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_DOUBLE_EQ(strokes[0].width, 4.8);
    EXPECT_DOUBLE_EQ(strokes[1].width, 3.6);
    // In a frame W wide: upper curve about 7…20 units of 30, lower about 18…25.
    const QRectF upper = doubleUnderlinePath(false, 300).boundingRect();
    const QRectF lower = doubleUnderlinePath(true, 300).boundingRect();
    EXPECT_NEAR(upper.top(), 7, 0.5);
    EXPECT_NEAR(upper.bottom(), 20, 0.01);
    EXPECT_NEAR(lower.top(), 18, 0.5);
    EXPECT_NEAR(lower.bottom(), 25, 0.01);
    EXPECT_EQ(doubleUnderlinePath(false, 150).boundingRect().width(), upper.width() / 2);
}

TEST(NotebookPaper, RulesStartAt24Every28WhileAboveTheBottom)
{
    struct Case {
        double height;
        int rules;
    };
    for (const Case c :
        { Case { 24, 0 }, Case { 10, 0 }, Case { 52, 1 }, Case { 52.5, 2 }, Case { 200, 7 } }) {
        const NotebookPaperPaths paper = notebookPaperPaths(QSizeF(300, c.height));
        int moves = 0;
        for (int i = 0; i < paper.rules.elementCount(); ++i)
            moves += paper.rules.elementAt(i).isMoveTo() ? 1 : 0;
        EXPECT_EQ(moves, c.rules) << c.height;
        EXPECT_EQ(paper.margin.boundingRect(), QRectF(36, 0, 0, c.height));
    }
}

// --- against cairo

struct Comparison {
    double meanDifference = 0; // over every channel, 0…255
    double share = 0; // of pixels with a channel more than 48 apart
    int inked = 0; // pixels that differ from the background in the product's drawing
};

Comparison compare(const QImage& ours, const QImage& theirs)
{
    const QImage a = ours.convertToFormat(QImage::Format_ARGB32);
    const QImage b = theirs.convertToFormat(QImage::Format_ARGB32);
    Comparison c;
    if (a.size() != b.size())
        return { 255, 1, 0 };
    double sum = 0;
    int far = 0;
    const QRgb background = palette::background.rgb();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int dr = std::abs(qRed(p) - qRed(q));
            const int dg = std::abs(qGreen(p) - qGreen(q));
            const int db = std::abs(qBlue(p) - qBlue(q));
            sum += dr + dg + db;
            far += std::max({ dr, dg, db }) > 48 ? 1 : 0;
            c.inked += p != background ? 1 : 0;
        }
    const double pixels = double(a.width()) * a.height();
    c.meanDifference = sum / (3 * pixels);
    c.share = c.inked > 0 ? far / double(c.inked) : 1;
    return c;
}

QImage ours(QSize size, const std::function<void(QPainter&)>& draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(palette::background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    return image;
}

QImage cairo(const TempDir& dir, QSize size, const std::vector<std::string>& args)
{
    const auto out = dir.path() / "cairo.png";
    std::vector<std::string> all { test::sourcePath("tests/studio/theme/brand_cairo.py").string(),
        out.string(), std::to_string(size.width()), std::to_string(size.height()) };
    all.insert(all.end(), args.begin(), args.end());
    const test::ProcessResult r
        = test::runProcess("/usr/bin/python3", all); // the system Python has python3-cairo
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return QImage(QString::fromStdString(out.string()));
}

// The tolerance: the two rasterisers may disagree on edge coverage only. Fewer than 3 % of the
// drawn pixels may differ by more than 48 in a channel, and the mean difference stays below 1.5.
void expectAlike(const QImage& a, const QImage& b, const char* what, const QString& keep)
{
    const Comparison c = compare(a, b);
    EXPECT_GT(c.inked, 50) << what;
    EXPECT_LT(c.share, 0.03) << what;
    EXPECT_LT(c.meanDifference, 1.5) << what;
    if (!qEnvironmentVariableIsEmpty("GLYPHORY_SHOTS")) {
        a.save(
            qEnvironmentVariable("GLYPHORY_SHOTS") + QStringLiteral("/") + keep + QStringLiteral("-qt.png"));
        b.save(qEnvironmentVariable("GLYPHORY_SHOTS") + QStringLiteral("/") + keep
            + QStringLiteral("-cairo.png"));
    }
}

TEST(BrandAgainstCairo, BangMark)
{
    const TempDir dir;
    const QSize size(120, 160);
    const QRectF r(10, 10, 100, 140);
    const QImage a = ours(size, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        QColor lime = palette::lime;
        lime.setAlphaF(0.69f);
        p.setBrush(lime);
        p.drawPath(bangMarkPath(r));
    });
    expectAlike(a, cairo(dir, size, { "bang", "10", "10", "100", "140" }), "bang", QStringLiteral("bang"));
    // A mark turned the wrong way is told apart.
    const QImage mirrored = a.mirrored(true, false);
    EXPECT_GT(compare(mirrored, cairo(dir, size, { "bang", "10", "10", "100", "140" })).share, 0.1);
}

TEST(BrandAgainstCairo, UnderlineAndPaper)
{
    const TempDir dir;
    const QImage underline = ours(QSize(300, 40), [](QPainter& p) {
        for (const BrandStroke& s : handUnderlineStrokes(300)) {
            p.setPen(QPen(s.color, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(s.path);
        }
    });
    expectAlike(underline, cairo(dir, QSize(300, 40), { "underline", "300" }), "underline",
        QStringLiteral("underline"));

    const QImage paper = ours(QSize(240, 150), [](QPainter& p) { paintNotebookPaper(p, QSizeF(240, 150)); });
    expectAlike(paper, cairo(dir, QSize(240, 150), { "paper" }), "paper", QStringLiteral("paper"));
}

TEST(BrandAgainstCairo, Wordmark)
{
    const TempDir dir;
    const double s = 40;
    const WordmarkLayout layout = wordmarkLayout(s);
    ASSERT_GT(layout.size.width(), 0);
    // The letters go over as the product outlines them; the layout is worked out again there.
    QJsonArray elements;
    for (int i = 0; i < layout.letters.elementCount(); ++i) {
        const QPainterPath::Element e = layout.letters.elementAt(i);
        if (e.isMoveTo())
            elements.append(QJsonArray { QStringLiteral("M"), e.x, e.y });
        else if (e.isLineTo())
            elements.append(QJsonArray { QStringLiteral("L"), e.x, e.y });
        else if (e.isCurveTo()) {
            const auto c2 = layout.letters.elementAt(i + 1);
            const auto end = layout.letters.elementAt(i + 2);
            elements.append(QJsonArray { QStringLiteral("C"), e.x, e.y, c2.x, c2.y, end.x, end.y });
            i += 2;
        }
    }
    const QFontMetricsF metrics(layout.font);
    const QJsonObject letters { { QStringLiteral("elements"), elements },
        { QStringLiteral("advance"), metrics.horizontalAdvance(QStringLiteral("Quillivant")) },
        { QStringLiteral("lineHeight"), metrics.height() },
        { QStringLiteral("winding"), layout.letters.fillRule() == Qt::WindingFill } };
    QFile file(QString::fromStdString((dir.path() / "letters.json").string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(letters).toJson());
    file.close();

    const QSize size(int(std::ceil(layout.bounds.right())) + 4, int(std::ceil(layout.bounds.bottom())) + 4);
    const QImage a = ours(size, [&](QPainter& p) { paintWordmark(p, layout); });
    expectAlike(a, cairo(dir, size, { "wordmark", "40", (dir.path() / "letters.json").string() }), "wordmark",
        QStringLiteral("wordmark"));
    // The underline hangs below the row by 0.1 s and ends at its right edge.
    EXPECT_NEAR(layout.underlineOrigin.x() + layout.underlineWidth, layout.size.width(), 1e-9);
    EXPECT_NEAR(layout.bounds.bottom(), layout.size.height() + 0.1 * s, 1e-9);
}

} // namespace
} // namespace glyphory
