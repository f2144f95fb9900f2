#pragma once
// The pane geometry of one frame, in canvas points, and the rectangle helpers the compositors
// share. Rectangles compare exactly (QRectF's own == is fuzzy, which would merge cache keys).

#include "render/scene/ValueHash.h"

#include <QRectF>

#include <optional>

namespace glyphory {

// Exact comparison of origin and size.
inline bool sameRect(const QRectF& a, const QRectF& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}
inline bool sameRect(const std::optional<QRectF>& a, const std::optional<QRectF>& b)
{
    return a.has_value() == b.has_value() && (!a || sameRect(*a, *b));
}

// The rectangle normalised (negative sizes flipped) and then its origin and size multiplied.
QRectF scaled(const QRectF& rect, double factor);

struct PaneLayout {
    QRectF photoPane;
    QRectF notePane;
    std::optional<QRectF> photoRect; // where the picture sits inside the photo pane
    QRectF pageRect; // the note page inside the note pane
    std::optional<double> notePageAspect;
    bool notesOnly = false;
    double notesHiddenProgress = 0; // 0…1 through the note pane's hide animation

    bool operator==(const PaneLayout& o) const
    {
        return sameRect(photoPane, o.photoPane) && sameRect(notePane, o.notePane)
            && sameRect(photoRect, o.photoRect) && sameRect(pageRect, o.pageRect)
            && notePageAspect == o.notePageAspect && notesOnly == o.notesOnly
            && notesHiddenProgress == o.notesHiddenProgress;
    }
};

namespace valuehash {
inline std::size_t ofRect(const QRectF& r)
{
    return of(r.x(), r.y(), r.width(), r.height());
}
} // namespace valuehash

} // namespace glyphory

template<> struct std::hash<glyphory::PaneLayout> {
    std::size_t operator()(const glyphory::PaneLayout& v) const noexcept
    {
        using namespace glyphory::valuehash;
        return of(ofRect(v.photoPane), ofRect(v.notePane), v.photoRect ? ofRect(*v.photoRect) : 0x5a5a,
            ofRect(v.pageRect), v.notePageAspect ? ofDouble(*v.notePageAspect) : 0xa5a5, v.notesOnly,
            v.notesHiddenProgress);
    }
};
