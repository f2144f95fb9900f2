/*
 * Builds the brand shapes as painter paths and paints them. Shapes are drawn at a fixed design
 * size and scaled to the width or rectangle asked for. For the wordmark, wordmarkLayout() measures
 * the text and places the mark and the underline around it, and paintWordmark() draws that result,
 * so the same layout serves both for sizing an item and for painting it. The painting functions
 * restore the painter's state when they finish.
 */
#include "studio/screens/brand/BrandPaths.h"

#include "studio/screens/theme/ThemeRules.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace glyphory {

namespace {

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

struct Curve {
    // The end point comes first, unlike in cubicTo(), which takes it last; the loops below put the
    // values in order.
    QPointF end, c1, c2;
};

} // namespace

QPainterPath doubleUnderlinePath(bool lime, double width)
{
    QPainterPath path;
    // Also true for NaN, so an unusable width gives an empty path.
    if (!(width > 0))
        return path;
    // The curves are designed for a width of 300. At width 150 the factor is 0.5, and the lime
    // stroke runs from (11, 12.5) to (136, 10).
    const double k = width / 300;
    if (lime) {
        path.moveTo(22 * k, 25 * k);
        path.cubicTo(102 * k, 18 * k, 182 * k, 16 * k, 272 * k, 20 * k);
    } else {
        path.moveTo(6 * k, 20 * k);
        path.cubicTo(70 * k, 8 * k, 160 * k, 4 * k, 294 * k, 10 * k);
    }
    return path;
}

QPainterPath bangMarkDesignPath()
{
    static constexpr Curve bar[] = {
        { { 622, 280 }, { 402, 133 }, { 622, 133 } },
        { { 568, 604 }, { 624, 390 }, { 588, 500 } },
        { { 456, 604 }, { 568, 679 }, { 456, 679 } },
        { { 402, 280 }, { 436, 500 }, { 400, 390 } },
    };
    static constexpr Curve dot[] = {
        { { 601.7, 865.2 }, { 603.0, 835.6 }, { 605.8, 851.6 } },
        { { 577.3, 903.8 }, { 597.7, 878.9 }, { 588.7, 895.5 } },
        { { 533.3, 915.3 }, { 565.8, 912.2 }, { 547.4, 914.6 } },
        { { 492.4, 908.0 }, { 519.2, 916.0 }, { 504.9, 912.3 } },
        { { 458.2, 889.4 }, { 479.9, 903.6 }, { 468.6, 897.2 } },
        { { 430.0, 861.5 }, { 447.8, 881.7 }, { 437.6, 872.7 } },
        { { 412.6, 822.0 }, { 422.3, 850.3 }, { 413.6, 835.6 } },
        { { 424.0, 779.6 }, { 411.6, 808.4 }, { 417.2, 791.9 } },
        { { 453.3, 748.4 }, { 430.8, 767.4 }, { 442.2, 757.0 } },
        { { 490.5, 727.9 }, { 464.4, 739.8 }, { 477.3, 731.0 } },
        { { 533.0, 730.1 }, { 503.8, 724.9 }, { 520.0, 726.2 } },
        { { 568.5, 751.1 }, { 546.0, 734.0 }, { 558.7, 742.2 } },
        { { 591.8, 783.6 }, { 578.3, 760.1 }, { 586.4, 771.7 } },
        { { 601.4, 822.0 }, { 597.3, 795.4 }, { 599.7, 808.4 } },
    };
    QPainterPath path;
    // Each outline starts where the last curve of its table ends, so closing it adds no visible
    // edge. Changing a start point means changing that last end point as well.
    path.moveTo(402, 280);
    for (const Curve& c : bar)
        path.cubicTo(c.c1, c.c2, c.end);
    path.closeSubpath();
    path.moveTo(601.4, 822);
    for (const Curve& c : dot)
        path.cubicTo(c.c1, c.c2, c.end);
    path.closeSubpath();
    return path;
}

QTransform bangMarkTurn()
{
    // Each call prepends its step (it acts on points before the steps already in the matrix),
    // so the first step to happen is the last one written.
    QTransform t;
    t.translate(-512, -540);
    t.scale(0.71, 0.71);
    // An angle of 30 degrees, clockwise since y points down, so the top of the bar leans to the
    // right.
    t.rotateRadians(std::numbers::pi / 6);
    t.translate(512, 522);
    return t;
}

QPainterPath bangMarkPath(const QRectF& r)
{
    // Built once, on the first call, and shared by later ones; it must stay unchanged.
    static const QPainterPath turned = bangMarkTurn().map(bangMarkDesignPath());
    const QRectF b = turned.boundingRect();
    if (!(b.width() > 0) || !(b.height() > 0) || !(r.width() > 0) || !(r.height() > 0))
        return turned;
    // The smaller ratio keeps the proportions and the whole mark inside the rectangle. An outline
    // 300 by 500 in a 100 by 100 rectangle gets 0.2 and becomes 60 by 100, with 20 left free on
    // either side. Subtracting the scaled left and top edges cancels the outline's own position.
    const double k = std::min(r.height() / b.height(), r.width() / b.width());
    const double tx = r.left() + (r.width() - b.width() * k) / 2 - b.left() * k;
    const double ty = r.top() + (r.height() - b.height() * k) / 2 - b.top() * k;
    return QTransform(k, 0, 0, k, tx, ty).map(turned);
}

std::vector<BrandStroke> handUnderlineStrokes(double width)
{
    // The order is the painting order: lime goes over green, and both are translucent, so the
    // lower stroke shows through. Pen widths follow the width too: at 300 they are 4.8 and 3.6.
    return {
        { doubleUnderlinePath(false, width), withAlpha(palette::leafGreen, 0.69), 0.016 * width },
        { doubleUnderlinePath(true, width), withAlpha(palette::lime, 0.69), 0.012 * width },
    };
}

NotebookPaperPaths notebookPaperPaths(QSizeF size)
{
    NotebookPaperPaths paper;
    // Rules keep a fixed spacing whatever the size: a height of 100 gets them at 24, 52 and 80,
    // and a height of 24 or less gets none.
    for (double y = 24; y < size.height(); y += 28) {
        paper.rules.moveTo(0, y);
        paper.rules.lineTo(size.width(), y);
    }
    paper.margin.moveTo(36, 0);
    paper.margin.lineTo(36, size.height());
    return paper;
}

void paintNotebookPaper(QPainter& painter, QSizeF size)
{
    const NotebookPaperPaths paper = notebookPaperPaths(size);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(palette::text, 0.08), 1));
    painter.drawPath(paper.rules);
    painter.setPen(QPen(withAlpha(palette::pink, 0.35), 1.5));
    painter.drawPath(paper.margin);
    painter.restore();
}

QFont roundedFont(double pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("Quicksand"));
    // Whole pixels only, and at least 1, since Qt rejects a pixel size of zero or less. The text
    // therefore grows in steps, while the mark and the underline follow the exact size.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

WordmarkLayout wordmarkLayout(double s)
{
    WordmarkLayout w;
    w.font = roundedFont(s, QFont::Bold); // the heaviest weight of the rounded face
    const QFontMetricsF metrics(w.font);
    const QString name = QStringLiteral("Quillivant");
    const double textWidth = metrics.horizontalAdvance(name);
    const double textHeight = metrics.height();
    const QSizeF bang(0.542 * s, 0.73 * s);
    const double height = std::max(textHeight, bang.height());
    // With s = 100 and a text measuring 400 by 125, the mark is 54.2 by 73, the gap 5 and the row
    // 459.2 by 125. The mark's frame then starts at (405, 52).
    w.size = QSizeF(textWidth + 0.05 * s + bang.width(), height);
    // Bottom edges aligned: the text's line box and the mark's frame both end at the row's bottom.
    w.letters.addText(0, height - textHeight + metrics.ascent(), w.font, name);
    w.bangFrame = QRectF(QPointF(textWidth + 0.05 * s, height - bang.height()), bang);
    w.underlineWidth = 0.58 * w.size.width();
    // Right-aligned with the row and hanging below it by 0.1 × s: in the same example it starts at
    // about (192.9, 108.4), is about 26.6 high and ends at 135. The bounds are thus taller than
    // the row, but no wider.
    w.underlineOrigin = QPointF(w.size.width() - w.underlineWidth, height - w.underlineWidth / 10 + 0.1 * s);
    w.bounds = QRectF(QPointF(0, 0), w.size)
                   .united(QRectF(w.underlineOrigin, QSizeF(w.underlineWidth, w.underlineWidth / 10)));
    return w;
}

void paintWordmark(QPainter& painter, const WordmarkLayout& w)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::text);
    painter.drawPath(w.letters);
    painter.setBrush(withAlpha(palette::lime, 0.69));
    painter.drawPath(bangMarkPath(w.bangFrame));
    // The underline strokes are built from their own origin, so the painter is moved there;
    // whatever is drawn in row coordinates must come before this.
    painter.translate(w.underlineOrigin);
    // Without this the open curves would be filled as well as stroked.
    painter.setBrush(Qt::NoBrush);
    for (const BrandStroke& stroke : handUnderlineStrokes(w.underlineWidth)) {
        QPen pen(stroke.color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPath(stroke.path);
    }
    painter.restore();
}

} // namespace glyphory
