/*
 * Draws a list of strokes in four passes and caches the costly part. drawStrokeLayer() splits the
 * strokes into still ink, dashes and laser trails. Still ink goes through drawCachedStillInk()
 * when the context has a cache, and straight to drawStillInk() when there is none or the cached
 * way declines. Whitening on a see-through note page happens in two places: per pixel for the
 * compositor's image, per stroke colour for vector pens and dashes, both with the limit of a fifth
 * of full brightness.
 */
#include "studio/screens/preview/LiveStrokeLayer.h"

#include "render/ink/OverlayInkRenderer.h"
#include "render/ink/StrokeDrawing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace glyphory::studio::live {

namespace {

constexpr int darkest = 51; // 0.2 of 255: ink this dark vanishes on the dark surface

bool onNotePage(const Stroke& stroke)
{
    return std::holds_alternative<NotePane>(stroke.pane);
}

// Rounds to the nearest byte, so colours are compared with `darkest` in whole steps: 0.2 gives 51
// and counts as dark, 0.21 gives 54 and doesn't.
int byteOf(double unit)
{
    return int(std::lround(std::clamp(unit, 0.0, 1.0) * 255));
}

} // namespace

QImage NoteInkDisplayCache::displayImage(const QImage& image)
{
    if (m_source && *m_source == image.cacheKey())
        return m_display.value_or(image);
    m_source = image.cacheKey();
    // Emptied before converting: if the conversion fails, later calls with the same image find no
    // copy and get the image itself back, without another try.
    m_display.reset();
    QImage out = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull())
        return image;
    ++m_conversions;
    for (int y = 0; y < out.height(); ++y) {
        uchar* p = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x, p += 4) {
            const int a = p[3];
            // Channels are premultiplied, so they are measured against the alpha, and white is the
            // alpha in all three. At alpha 200 a brightest channel of 40 gives 200 and turns
            // white, while 41 gives 205 and stays. For opaque pixels the limit is 51, the same as
            // `darkest`.
            if (a > 0 && 5 * std::max({ p[0], p[1], p[2] }) <= a)
                p[0] = p[1] = p[2] = uchar(a);
        }
    }
    m_display = out;
    return out;
}

const QImage* StillInkCache::find(const Key& key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->first == key) {
            // Moves the hit to the back and keeps the order of the others: with A, B, C a hit on A
            // leaves B, C, A. The returned pointer aims into the vector, so use it before the next
            // find() or store().
            std::rotate(it, it + 1, m_entries.end());
            return &m_entries.back().second;
        }
    return nullptr;
}

// Drops the front entry, the one unused for longest, when the cache is full. It doesn't look for
// an equal key, so call it only after find() has missed.
void StillInkCache::store(Key key, QImage image)
{
    ++m_renders;
    if (m_entries.size() >= kept)
        m_entries.erase(m_entries.begin());
    m_entries.emplace_back(std::move(key), std::move(image));
}

namespace {

// Passes 1 and 2: pen-data ink and the vector pens.
void drawStillInk(
    QPainter& painter, const StrokeList& strokes, const QRectF& rect, const StrokeLayerContext& context)
{
    std::vector<const Stroke*> penModel;
    for (const auto& s : strokes)
        if (InkCompositor::drawsWithPenModel(*s))
            penModel.push_back(s.get());
    if (!penModel.empty() && context.compositor) {
        if (auto image = context.compositor->image(
                InkCompositor::Strokes(penModel), std::nullopt, rect, context.pixelScale)) {
            QImage shown = *image;
            // One image holds all the pen-model strokes, so the first one's pane decides the
            // whitening for the whole image.
            if (context.transparentNotes && context.noteInk && onNotePage(*penModel.front()))
                shown = context.noteInk->displayImage(*image);
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(rect, shown);
            painter.restore();
        }
    }

    // Dark ink on a see-through page is drawn white.
    std::vector<Stroke> whitened;
    whitened.reserve(strokes.size()); // never reallocated: `vector` points into it
    std::vector<const Stroke*> vector;
    for (const auto& s : strokes) {
        if (InkCompositor::drawsWithPenModel(*s) || dashedRoute(*s) || s->isPointer)
            continue;
        // The colours differ only when whitening applies, so only those strokes are copied; the
        // others are drawn from the caller's objects. The copy keeps the rest of its style.
        if (strokeColour(*s, context.transparentNotes) != ink::strokeColour(*s)) {
            whitened.push_back(*s);
            whitened.back().style.colorHex = "#FFFFFF";
            vector.push_back(&whitened.back());
        } else {
            vector.push_back(s.get());
        }
    }
    StrokeDrawing::drawVectorPens(vector, painter, std::numeric_limits<double>::infinity(), rect);
}

// The still ink through the cache: drawn once into device pixels over the painter's clip, then
// laid down unscaled. Only for transforms that scale and move (the panes never rotate).
bool drawCachedStillInk(
    QPainter& painter, const StrokeList& strokes, const QRectF& rect, const StrokeLayerContext& context)
{
    // Returning false sends the caller to direct drawing. Rotated, sheared or mirrored painters
    // end up there, because the cached pixels are laid down as an upright rectangle.
    const QTransform device = painter.deviceTransform();
    if (!painter.device() || device.type() > QTransform::TxScale || !(device.m11() > 0)
        || !(device.m22() > 0))
        return false;
    const QRect bounds(0, 0, painter.device()->width() * painter.device()->devicePixelRatio(),
        painter.device()->height() * painter.device()->devicePixelRatio());
    QRect area = bounds;
    // The clip is mapped to device pixels and rounded outwards, so partly covered edge pixels are
    // included.
    if (painter.hasClipping())
        area = device.mapRect(painter.clipBoundingRect()).toAlignedRect().intersected(bounds);
    // Nothing would be visible, which counts as done; false would make the caller draw it all for
    // nothing.
    if (area.isEmpty())
        return true;
    StillInkCache::Key key;
    for (const auto& s : strokes)
        key.strokes.push_back(s.get());
    key.rect = rect;
    key.transform = device;
    key.device = area;
    key.transparentNotes = context.transparentNotes;
    key.pixelScale = context.pixelScale;
    const QImage* image = context.stillInk->find(key);
    if (!image) {
        QImage made(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (made.isNull())
            return false;
        made.fill(Qt::transparent);
        {
            // The inner block ends this painter before the image is moved into the cache.
            QPainter p(&made);
            // The left factor applies first: a point goes to device pixels, then moves by the
            // area's corner. With the area at (100, 40), device point (130, 60) lands at (30, 20)
            // in the image.
            p.setTransform(device * QTransform::fromTranslate(-area.x(), -area.y()));
            drawStillInk(p, strokes, rect, context);
        }
        context.stillInk->store(key, std::move(made));
        image = context.stillInk->find(key);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The target is the area mapped back through the inverse, so the painter's own transform puts
    // each cached pixel on the device pixel it was drawn for.
    painter.drawImage(device.inverted().mapRect(QRectF(area)), *image);
    painter.restore();
    return true;
}

} // namespace

bool dashedRoute(const Stroke& stroke)
{
    return stroke.style.penID == "dashed" || stroke.colourRole == ColourRole::mistake;
}

bool needsAnimation(const StrokeList& strokes)
{
    return std::any_of(strokes.begin(), strokes.end(),
        [](const std::shared_ptr<const Stroke>& s) { return dashedRoute(*s) || s->isPointer; });
}

InkStyle dashedStyle(const Stroke& stroke, bool transparentNotes)
{
    InkStyle style = stroke.style;
    if (!transparentNotes || !onNotePage(stroke))
        return style;
    // A missing or malformed colour stays 0, reads as black and is whitened. The digit check also
    // keeps stoul from throwing. "#333333" has 51 in each channel and turns white; "#343434" has
    // 52 and stays.
    unsigned v = 0;
    if (stroke.style.colorHex) {
        std::string_view digits = *stroke.style.colorHex;
        if (!digits.empty() && digits.front() == '#')
            digits.remove_prefix(1);
        if (digits.size() == 6 && std::all_of(digits.begin(), digits.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            v = unsigned(std::stoul(std::string(digits), nullptr, 16));
    }
    if (std::max({ (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF }) <= unsigned(darkest))
        style.colorHex = "#FFFFFF";
    return style;
}

// Whitening replaces red, green and blue but leaves the opacity as it was.
ink::InkColour strokeColour(const Stroke& stroke, bool transparentNotes)
{
    ink::InkColour c = ink::strokeColour(stroke);
    if (transparentNotes && onNotePage(stroke)
        && std::max({ byteOf(c.red), byteOf(c.green), byteOf(c.blue) }) <= darkest)
        c.red = c.green = c.blue = 1;
    return c;
}

void drawStrokeLayer(
    QPainter& painter, const StrokeList& strokes, const QRectF& rect, const StrokeLayerContext& context)
{
    if (strokes.empty() || !ink::usableRect(rect))
        return;

    // 1 and 2. Pen-data ink and the vector pens: the ink that stands still.
    const bool hasStill = std::any_of(strokes.begin(), strokes.end(), [](const auto& s) {
        return InkCompositor::drawsWithPenModel(*s) || !(dashedRoute(*s) || s->isPointer);
    });
    // The cached way returns false before it has painted anything, so drawing directly afterwards
    // can't lay the ink down twice.
    if (hasStill && !(context.stillInk && drawCachedStillInk(painter, strokes, rect, context)))
        drawStillInk(painter, strokes, rect, context);

    // 3. Marching dashes on the wall clock.
    for (const auto& s : strokes) {
        if (InkCompositor::drawsWithPenModel(*s) || !dashedRoute(*s) || s->points.size() < 2)
            continue;
        OverlayInkRenderer::drawDashedStroke(
            s->points, dashedStyle(*s, context.transparentNotes), rect, painter, context.wallClock);
    }

    // 4. Laser trails, as of the later of the lesson clock and the stroke's end.
    for (const auto& s : strokes) {
        if (!s->isPointer || s->points.empty())
            continue;
        // A stroke ending at 12 s is drawn as of 12 while the clock shows 10, and as of 15 once it
        // shows 15.
        OverlayInkRenderer::drawLaserTrail(s->points, rect, painter, std::max(context.elapsed, s->tEnd));
    }
}

} // namespace glyphory::studio::live
