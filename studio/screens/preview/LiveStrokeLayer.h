#pragma once
// The live preview's stroke layer: one list of strokes drawn into a rectangle the way the
// recorded render routes them, in four passes: pen-data ink the pen model draws (one image from
// the ink compositor), the vector pens, marching dashes (pen "dashed" and the `mistake` role)
// and laser trails. On a see-through note page dark ink is drawn white, so it stays visible on
// the dark surface behind the page.
//
// Main thread (the panes' painting); the compositor is the screen's one instance.

#include "core/lesson/Ink.h"
#include "render/ink/InkCompositor.h"
#include "render/ink/InkInput.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QTransform>

#include <memory>
#include <optional>
#include <vector>

namespace glyphory::studio::live {

using StrokeList = std::vector<std::shared_ptr<const Stroke>>;

// A one-entry cache of the whitened copy of note ink: the same image (by its cache key) is
// converted once. Pixels whose brightest channel is at most a fifth of their alpha turn white at
// the same alpha; the rest keep their values.
class NoteInkDisplayCache final {
public:
    QImage displayImage(const QImage& image);
    int conversions() const { return m_conversions; }

private:
    std::optional<qint64> m_source;
    std::optional<QImage> m_display;
    int m_conversions = 0;
};

// The still part of a stroke layer (pen-data ink and vector pens) kept as device pixels, so a
// pane that repaints 30 times a second for its dashes or laser trail draws its still ink once.
// An entry is found by the very strokes (by object), the rectangle, the painter's device
// transform and its clip; the few most recent entries are kept (a pane, its lens, a note page).
class StillInkCache final {
public:
    static constexpr std::size_t kept = 3;
    struct Key {
        std::vector<const Stroke*> strokes;
        QRectF rect;
        QTransform transform;
        QRect device;
        bool transparentNotes = false;
        double pixelScale = 0;
        bool operator==(const Key&) const = default;
    };
    // The cached pixels of `key`, or none.
    const QImage* find(const Key& key);
    void store(Key key, QImage image);
    int renders() const { return m_renders; }

private:
    std::vector<std::pair<Key, QImage>> m_entries; // most recent last
    int m_renders = 0;
};

struct StrokeLayerContext {
    InkCompositor* compositor = nullptr; // pen-data ink; none: that pass is skipped
    NoteInkDisplayCache* noteInk = nullptr;
    bool transparentNotes = false; // the lesson's notes background is see-through
    double elapsed = 0; // lesson clock of the laser trails
    double wallClock = 0; // seconds since 2001; moves the dashes
    double pixelScale = 2; // device pixels per point for the pen-data image
    StillInkCache* stillInk = nullptr; // none: the still ink is drawn every time
};

// Strokes that need the 1/30 s repaint: dashed, `mistake` or pointer strokes.
bool needsAnimation(const StrokeList& strokes);
bool dashedRoute(const Stroke& stroke);

// The style a stroke's dashes are drawn with: white for dark colours on a see-through note page.
InkStyle dashedStyle(const Stroke& stroke, bool transparentNotes);
// The colour of a stroke's vector drawing, its opacity included.
ink::InkColour strokeColour(const Stroke& stroke, bool transparentNotes);

void drawStrokeLayer(
    QPainter& painter, const StrokeList& strokes, const QRectF& rect, const StrokeLayerContext& context);

} // namespace glyphory::studio::live
