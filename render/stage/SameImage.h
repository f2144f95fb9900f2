#pragma once
// Image identity as the stage's memos compare it: the same pixels object (QImage::cacheKey), a
// null image never matching.

#include <QImage>

namespace glyphory {

inline bool sameImage(const QImage& a, const QImage& b)
{
    return !a.isNull() && a.cacheKey() == b.cacheKey();
}

} // namespace glyphory
