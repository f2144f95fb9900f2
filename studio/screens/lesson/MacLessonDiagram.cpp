/*
 * Turns a look option into a small drawing and into a text key, and back. fromKey parses the text
 * into one variant alternative, shapes visits that alternative and lists coloured paths for the
 * given size, and draw paints the list in order, so later parts lie over earlier ones.
 * LessonDiagramItem joins the two ends: it parses when its key changes and draws on each paint.
 * Nothing is cached between paints except the parsed diagram.
 */
#include "studio/screens/lesson/MacLessonDiagram.h"

#include "studio/screens/theme/ThemeRules.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace glyphory::studio {

namespace {

// These greys are translucent, so where two parts overlap the area comes out brighter than either
// alone.
const QColor white16 = QColor::fromRgbF(1, 1, 1, 0.16f);
const QColor white8 = QColor::fromRgbF(1, 1, 1, 0.08f);
const QColor white = QColor::fromRgbF(1, 1, 1, 1);

// Rectangles and points are given in units of the drawing's width and height.
struct Scaled {
    double w;
    double h;
    double r; // the default corner radius

    QRectF rect(double x, double y, double rw, double rh) const { return { x * w, y * h, rw * w, rh * h }; }
    QPointF point(double x, double y) const { return { x * w, y * h }; }
    QPainterPath rounded(double x, double y, double rw, double rh) const
    {
        QPainterPath p;
        p.addRoundedRect(rect(x, y, rw, rh), r, r);
        return p;
    }
};

// The zero stroke width is what makes draw fill the path instead of stroking it.
MacLessonDiagram::Part fill(QPainterPath path, QColor color)
{
    path.setFillRule(Qt::WindingFill);
    return { path, color, 0 };
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    p.addPolygon(QPolygonF(QList<QPointF>(points)));
    p.closeSubpath();
    return p;
}

// Corner spots keep a 0.02 margin to the tile's edge: on the right, 0.76 + 0.22 ends at 0.98, and
// at the bottom 0.72 + 0.26 does too.
QRectF wideCameraRect(const Scaled& s, SelfiePlacement spot)
{
    switch (spot) {
    case SelfiePlacement::edgeTopLeft:
        return s.rect(0.02, 0.02, 0.22, 0.26);
    case SelfiePlacement::edgeTopRight:
        return s.rect(0.76, 0.02, 0.22, 0.26);
    case SelfiePlacement::edgeBottomLeft:
        return s.rect(0.02, 0.72, 0.22, 0.26);
    case SelfiePlacement::seamTop:
        return s.rect(0.55, 0.02, 0.22, 0.26);
    case SelfiePlacement::seamBottom:
        return s.rect(0.55, 0.72, 0.22, 0.26);
    case SelfiePlacement::sidePanel:
        return s.rect(0.68, 0.14, 0.26, 0.30);
    case SelfiePlacement::sidePanelFull:
        return s.rect(0.68, 0.14, 0.26, 0.72);
    // Spots without a drawing of their own share the bottom right rectangle returned below. They
    // are listed rather than caught by a default, so a compiler that checks switches can point out
    // a newly added placement.
    case SelfiePlacement::edgeBottomRight:
    case SelfiePlacement::midLeft:
    case SelfiePlacement::midRight:
    case SelfiePlacement::floor:
        break;
    }
    return s.rect(0.76, 0.72, 0.22, 0.26);
}

// Merges several lambdas into one overloaded callable for std::visit. Since each alternative of
// the variant must be accepted, adding one without a matching lambda fails to compile.
template<class... F> struct Visit : F... {
    using F::operator()...;
};
template<class... F> Visit(F...) -> Visit<F...>;

} // namespace

std::vector<MacLessonDiagram::Part> MacLessonDiagram::shapes(QSizeF size) const
{
    const double W = size.width();
    const double H = size.height();
    // Written as negated comparisons so that a NaN size is turned away along with zero and
    // negative ones.
    if (!(W > 0) || !(H > 0))
        return {};
    // The default corner radius follows the shorter side: a 160 by 100 tile gets 4.
    const Scaled s { W, H, 0.04 * std::min(W, H) };
    const QColor accent = palette::lime;
    std::vector<Part> out;
    std::visit(
        Visit {
            [&](const WideLook& d) {
                switch (d.style) {
                case StageStyle::flat:
                    out.push_back(fill(s.rounded(0.08, 0.16, 0.56, 0.68), white16));
                    out.push_back(fill(s.rounded(0.72, 0.30, 0.20, 0.40), white16));
                    break;
                case StageStyle::openBook: {
                    // Both pages go into one path and meet at the spine, x = 0.5, where they are
                    // 0.44 of the height tall against 0.68 at the outer edges.
                    QPainterPath pages = polygon(
                        { s.point(0.06, 0.16), s.point(0.5, 0.28), s.point(0.5, 0.72), s.point(0.06, 0.84) });
                    pages.addPath(polygon({ s.point(0.5, 0.28), s.point(0.94, 0.16), s.point(0.94, 0.84),
                        s.point(0.5, 0.72) }));
                    out.push_back(fill(pages, white16));
                    break;
                }
                case StageStyle::dolly: {
                    out.push_back(fill(s.rounded(0.06, 0.18, 0.54, 0.64), white16));
                    out.push_back(fill(s.rounded(0.70, 0.34, 0.22, 0.32), white16));
                    // A shaft running right to left, then a separate head whose two strokes meet
                    // at the shaft's tip, (0.7, 0.8). The path is open, so it has to be stroked.
                    QPainterPath arrow;
                    arrow.moveTo(s.point(0.9, 0.8));
                    arrow.lineTo(s.point(0.7, 0.8));
                    arrow.moveTo(s.point(0.75, 0.74));
                    arrow.lineTo(s.point(0.7, 0.8));
                    arrow.lineTo(s.point(0.75, 0.86));
                    out.push_back({ arrow, accent, 1.5 });
                    break;
                }
                }
            },
            [&](const TallLook& d) {
                QPainterPath phone;
                // The phone's radius comes from the width alone, unlike the default one: 6.4
                // instead of 4 in a 160 by 100 tile.
                phone.addRoundedRect(s.rect(0.3, 0.1, 0.4, 0.8), 0.04 * W, 0.04 * W);
                if (d.style == TallStyle::flat) {
                    out.push_back({ phone, white16, 1 });
                    out.push_back(fill(s.rounded(0.33, 0.16, 0.34, 0.30), white16));
                    out.push_back(fill(s.rounded(0.33, 0.54, 0.34, 0.30), white16));
                } else {
                    out.push_back(fill(phone, white16));
                    QPainterPath line;
                    line.moveTo(s.point(0.3, 0.5));
                    line.lineTo(s.point(0.7, 0.5));
                    out.push_back({ line, white, 1 });
                }
            },
            [&](const WideCamera& d) {
                out.push_back(fill(s.rounded(0.06, 0.14, 0.58, 0.72), white16));
                // With sidePanel the camera takes the top of the side column and ends at 0.44, so
                // the panel starts below it at 0.48. With sidePanelFull the camera has the same
                // rectangle as the panel and covers it entirely.
                out.push_back(fill(d.spot == SelfiePlacement::sidePanel ? s.rounded(0.68, 0.48, 0.26, 0.38)
                                                                        : s.rounded(0.68, 0.14, 0.26, 0.72),
                    white8));
                QPainterPath camera;
                camera.addRoundedRect(wideCameraRect(s, d.spot), s.r, s.r);
                out.push_back(fill(camera, accent));
            },
            [&](const TallCamera& d) {
                out.push_back(fill(s.rounded(0.35, 0.08, 0.30, 0.84), white16));
                QPainterPath camera;
                switch (d.layout) {
                case TallLayout::camTop:
                    // The camera takes 30% of the column's 0.84 height, which is 0.252. For
                    // camBottom it starts at 0.668 so that it ends at 0.92, level with the column.
                    camera = s.rounded(0.35, 0.08, 0.30, 0.252);
                    break;
                case TallLayout::camBottom:
                    camera = s.rounded(0.35, 0.668, 0.30, 0.252);
                    break;
                case TallLayout::bubble: {
                    // The diameter depends on the width only, which keeps the bubble round in any
                    // tile. At 160 by 100 it is 35.2, and the bottom right corner starts at
                    // (118.4, 60.8). That corner also serves an absent spot and any placement not
                    // tested below, since an empty optional equals none of them.
                    const double d2 = 0.22 * W;
                    QPointF corner(0.74 * W, 0.96 * H - d2);
                    if (d.spot == SelfiePlacement::edgeTopLeft)
                        corner = { 0.04 * W, 0.04 * H };
                    else if (d.spot == SelfiePlacement::edgeTopRight)
                        corner = { 0.74 * W, 0.04 * H };
                    else if (d.spot == SelfiePlacement::edgeBottomLeft)
                        corner = { 0.04 * W, 0.96 * H - d2 };
                    camera.addEllipse(QRectF(corner, QSizeF(d2, d2)));
                    break;
                }
                }
                out.push_back(fill(camera, accent));
            },
            [&](const Shape& d) {
                const double side = 0.64 * H;
                // The wide shape is 16:9 until it would pass 80% of the tile's width. At 160 by
                // 100 the side is 64 and the width about 113.8, under the limit of 128; at 100 by
                // 100 the width is cut to 80 and the shape becomes narrower than 16:9.
                const double width = d.shape == SelfieShape::wide ? std::min(16 * side / 9, 0.8 * W) : side;
                const QRectF box((W - width) / 2, (H - side) / 2, width, side);
                QPainterPath p;
                switch (d.shape) {
                case SelfieShape::rounded:
                case SelfieShape::wide:
                    p.addRoundedRect(box, 0.2 * side, 0.2 * side);
                    break;
                case SelfieShape::circle:
                    p.addEllipse(box);
                    break;
                case SelfieShape::square:
                    p.addRect(box);
                    break;
                }
                out.push_back(fill(p, accent));
            },
        },
        kind);
    return out;
}

// Stroke widths are used as they stand and do not grow with the tile, unlike the paths. The
// painter's state is saved and restored, so the caller's render hints survive.
void MacLessonDiagram::draw(QPainter& painter, QSizeF size) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const Part& part : shapes(size)) {
        if (part.strokeWidth > 0) {
            QPen pen(part.color, part.strokeWidth);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.strokePath(part.path, pen);
        } else {
            painter.fillPath(part.path, part.color);
        }
    }
    painter.restore();
}

// Must stay in step with fromKey: the same prefixes and the same raw enum values, joined by
// colons. The spot is added only when there is one.
QString MacLessonDiagram::key() const
{
    auto raw = [](auto v) { return QString::fromUtf8(json::rawValue(v)); };
    return std::visit(Visit {
                          [&](const WideLook& d) { return QStringLiteral("wideLook:") + raw(d.style); },
                          [&](const TallLook& d) { return QStringLiteral("tallLook:") + raw(d.style); },
                          [&](const WideCamera& d) { return QStringLiteral("wideCamera:") + raw(d.spot); },
                          [&](const TallCamera& d) {
                              QString k = QStringLiteral("tallCamera:") + raw(d.layout);
                              if (d.spot)
                                  k += QLatin1Char(':') + raw(*d.spot);
                              return k;
                          },
                          [&](const Shape& d) { return QStringLiteral("shape:") + raw(d.shape); },
                      },
        kind);
}

std::optional<MacLessonDiagram> MacLessonDiagram::fromKey(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    const QString& kind = parts[0];
    const std::string value = parts[1].toStdString();
    // Handles the kinds with exactly one value. The enum type cannot be deduced from the
    // arguments, which is why callers spell out operator() with it.
    auto one = [&]<class E>(auto make) -> std::optional<MacLessonDiagram> {
        if (parts.size() != 2)
            return std::nullopt;
        if (auto v = json::enumFromRaw<E>(value))
            return MacLessonDiagram { make(*v) };
        return std::nullopt;
    };
    if (kind == QLatin1String("wideLook"))
        return one.operator()<StageStyle>([](StageStyle v) { return WideLook { v }; });
    if (kind == QLatin1String("tallLook"))
        return one.operator()<TallStyle>([](TallStyle v) { return TallLook { v }; });
    if (kind == QLatin1String("wideCamera"))
        return one.operator()<SelfiePlacement>([](SelfiePlacement v) { return WideCamera { v }; });
    if (kind == QLatin1String("shape"))
        return one.operator()<SelfieShape>([](SelfieShape v) { return Shape { v }; });
    if (kind == QLatin1String("tallCamera")) {
        const auto layout = json::enumFromRaw<TallLayout>(value);
        if (!layout)
            return std::nullopt;
        TallCamera d { *layout, std::nullopt };
        // An unknown spot rejects the whole key instead of dropping to the default corner. A spot
        // is accepted with any layout, so "tallCamera:camTop:edgeTopLeft" parses, though only the
        // bubble drawing looks at it.
        if (parts.size() == 3) {
            d.spot = json::enumFromRaw<SelfiePlacement>(parts[2].toStdString());
            if (!d.spot)
                return std::nullopt;
        }
        return MacLessonDiagram { d };
    }
    return std::nullopt;
}

LessonDiagramItem::LessonDiagramItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

// An unparsable key is still stored and returned by the getter; the diagram is then empty and the
// repaint leaves the tile blank.
void LessonDiagramItem::setDiagram(const QString& key)
{
    if (key == m_key)
        return;
    m_key = key;
    m_diagram = MacLessonDiagram::fromKey(key);
    Q_EMIT diagramChanged();
    update();
}

void LessonDiagramItem::paint(QPainter* painter)
{
    if (m_diagram)
        m_diagram->draw(*painter, size());
}

} // namespace glyphory::studio
