#include "core/library/MacLesson.h"

#include <unicode/dtfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace glyphory {

namespace {

// One formatter per thread (ICU formatters are not shared between threads), built on first use.
// It follows ICU's default zone, which is the system's; a changed default is taken up at once.
class DateFormatter {
public:
    DateFormatter()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_format = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString::fromUTF8("EEE d MMM · h:mm a"), icu::Locale("en", "AU"), status);
        if (U_FAILURE(status)) {
            m_format.reset();
            return;
        }
        auto symbols = std::make_unique<icu::DateFormatSymbols>(*m_format->getDateFormatSymbols());
        const icu::UnicodeString marks[]
            = { icu::UnicodeString::fromUTF8("am"), icu::UnicodeString::fromUTF8("pm") };
        symbols->setAmPmStrings(marks, 2);
        m_format->adoptDateFormatSymbols(symbols.release());
    }

    std::string format(Date date)
    {
        if (!m_format || !std::isfinite(date.secondsSinceReferenceDate))
            return {};
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
        if (zone && !(*zone == m_format->getTimeZone()))
            m_format->adoptTimeZone(zone.release());
        icu::UnicodeString text;
        m_format->format(date.unixSeconds() * 1000.0, text);
        std::string out;
        text.toUTF8String(out);
        return out;
    }

private:
    std::unique_ptr<icu::SimpleDateFormat> m_format;
};

} // namespace

std::string lessonDateText(Date date)
{
    thread_local DateFormatter formatter;
    return formatter.format(date);
}

} // namespace glyphory
