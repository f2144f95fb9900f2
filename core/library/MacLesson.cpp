#include "core/library/MacLesson.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace glyphory {

std::string lessonDateText(Date date)
{
    const auto when = QDateTime::fromMSecsSinceEpoch(std::llround(date.unixSeconds() * 1000.0)).toLocalTime();
    // "ap" is Qt's lower-case am/pm marker.
    return QLocale(QStringLiteral("en_AU"))
        .toString(when, QStringLiteral("ddd d MMM · h:mm ap"))
        .toStdString();
}

} // namespace glyphory
