#pragma once
// When an observable field really changed: optionals and strings by presence, then value;
// pictures by identity; everything else by ==, so a NaN is always a change.

#include <QImage>
#include <QString>

namespace glyphory::preview {

template<typename T> bool sameValue(const T& a, const T& b)
{
    return a == b;
}
inline bool sameValue(const QString& a, const QString& b)
{
    return a.isNull() == b.isNull() && a == b;
}
inline bool sameValue(const QImage& a, const QImage& b)
{
    return a.cacheKey() == b.cacheKey();
}

} // namespace glyphory::preview
