#pragma once
// The drawn brand: the leaning exclamation mark, the hand-drawn double underline, the wordmark
// that combines them with the product name, and the ruled notebook paper behind cards. Each is
// a QPainterPath (or a few) in item coordinates, y growing downwards, so the painted items, the
// tray and the tests draw exactly the same outlines.
//
// Pure functions, any thread (fonts are read through QFont, which needs a QGuiApplication).

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <vector>

class QPainter;

namespace glyphory {

// One cubic curve of the underline, in a frame `width` wide (height width / 10) at the origin.
// `lime` picks the lower curve. Empty for a width that is not positive.
QPainterPath doubleUnderlinePath(bool lime, double width);

// The mark's outline in design units, before its turn.
QPainterPath bangMarkDesignPath();
// Translate (512, 522), turn 30° clockwise on screen, scale 0.71, translate (−512, −540), each
// step applied after the one before. QTransform's `translate`/`rotate`/`scale` prepend, so the
// chain is written from the last step back to the first.
QTransform bangMarkTurn();
// The turned outline fitted into `r` (proportions kept, centred); the turned outline itself
// when `r` or the outline has no area.
QPainterPath bangMarkPath(const QRectF& r);

// A stroke of the underline: its path and how it is drawn.
struct BrandStroke {
    QPainterPath path;
    QColor color;
    double width = 0;
};
// The two strokes of an underline `width` wide (leaf green below, lime on top, both at 0.69).
std::vector<BrandStroke> handUnderlineStrokes(double width);

// The notebook paper of a w × h frame: one path of rules (y = 24, 52, … below h) and the margin.
struct NotebookPaperPaths {
    QPainterPath rules;
    QPainterPath margin;
};
NotebookPaperPaths notebookPaperPaths(QSizeF size);
// Strokes the paper into `painter` (rules at text 0.08 width 1, margin pink 0.35 width 1.5).
void paintNotebookPaper(QPainter& painter, QSizeF size);

// The wordmark at font size s: the name in the heaviest rounded face, the mark after it (bottoms
// aligned, 0.05 s apart), the double underline 0.58 of the row's width at its bottom-right
// corner, moved down by 0.1 s. `size` is the row's own size; `bounds` also holds the underline.
struct WordmarkLayout {
    QFont font;
    QPainterPath letters; // filled in palette text
    QRectF bangFrame; // the mark's rectangle (filled lime at 0.69)
    QPointF underlineOrigin; // top-left of the underline's frame
    double underlineWidth = 0;
    QSizeF size;
    QRectF bounds;
};
WordmarkLayout wordmarkLayout(double fontSize);
// Paints the wordmark with its row's top-left corner at the origin.
void paintWordmark(QPainter& painter, const WordmarkLayout& layout);
// The face of every brand text and of the kit ("Quicksand" at its heaviest weight).
QFont roundedFont(double pixelSize, QFont::Weight weight = QFont::Bold);

} // namespace glyphory
