#pragma once
// The few decisions of the look that are rules rather than pictures: which label colour sits on
// a tinted fill, how much of a progress ring shows and how it reads aloud. QML reaches them
// through the `ThemeRules` singleton; the tray draws with the same numbers.
//
// Pure functions, any thread.

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace glyphory {

namespace palette {
// The fixed dark palette; the QML Theme singleton holds the same values.
inline const QColor background = QColor::fromRgb(11, 11, 14);
inline const QColor onAccent = background;
inline const QColor text = QColor::fromRgb(244, 241, 234);
inline const QColor lime = QColor::fromRgb(232, 255, 58);
inline const QColor leafGreen = QColor::fromRgb(91, 227, 58);
inline const QColor pink = QColor::fromRgb(255, 45, 138);
} // namespace palette

// The label colour for text on a fill of `tint`: the dark accent text on light fills (luminance
// above 0.55), white otherwise and for a colour that cannot be read as sRGB.
QColor foregroundOnTint(const QColor& tint);

// The share of a determinate ring that is drawn: at most the whole circle, at least 0.02; a
// fraction that is not a number draws the whole circle.
double ringShownFraction(double fraction);

// What a ring reads aloud: "Waiting" while indeterminate, otherwise the fraction as a whole
// percent cut toward zero ("99 percent" at 0.999, "170 percent" at 1.7, "-50 percent" at -0.5).
// A fraction whose percent is not finite or beyond ±1e15 reads as the drawn share instead.
QString ringAccessibleLabel(double fraction, bool indeterminate);

class ThemeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QColor foregroundOnTint(const QColor& tint) const { return glyphory::foregroundOnTint(tint); }
    Q_INVOKABLE double ringShownFraction(double fraction) const
    {
        return glyphory::ringShownFraction(fraction);
    }
    Q_INVOKABLE QString ringLabel(double fraction, bool indeterminate) const
    {
        return ringAccessibleLabel(fraction, indeterminate);
    }
};

} // namespace glyphory
