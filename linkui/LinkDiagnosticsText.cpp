/*
 * Turns raw link measurements into what a diagnostics view displays: a trimmed copy of the samples
 * and log lines, and short texts for numbers, the last sync and the link state. Each function
 * works from its arguments alone, so calls need no order. ICU supplies the relative time wording;
 * numbers go through Qt.
 */
#include "linkui/LinkDiagnosticsText.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>

namespace glyphory {

LinkDiagnosticsSnapshot takeLinkDiagnosticsSnapshot(const LinkStats& stats,
    const std::deque<double>& rttHistory, const std::deque<std::string>& eventLog, bool embedded)
{
    LinkDiagnosticsSnapshot snapshot { .stats = stats, .rttHistory = {}, .events = {} };
    const std::size_t keep = embedded ? std::min(rttHistory.size(), embeddedRttSamples) : rttHistory.size();
    // Counts back from the newest sample: 100 samples with 60 kept start at index 40. The minimum
    // above keeps the start from moving before the first element of a short history.
    snapshot.rttHistory.assign(rttHistory.end() - static_cast<std::ptrdiff_t>(keep), rttHistory.end());
    const std::size_t events = std::min(eventLog.size(), shownEvents);
    snapshot.events.assign(eventLog.rbegin(), eventLog.rbegin() + static_cast<std::ptrdiff_t>(events));
    return snapshot;
}

QString oneDecimal(double value, const QLocale& locale)
{
    // Replaces NaN and infinity before formatting, since the locale would otherwise print them as
    // words.
    return locale.toString(std::isfinite(value) ? value : 0.0, 'f', 1);
}

QString plainInteger(std::int64_t value)
{
    // Independent of any locale, so 12345 stays 12345 everywhere.
    return QString::number(value);
}

QString lastSyncText(const std::optional<QDateTime>& lastSync, const QDateTime& now, const QLocale& locale)
{
    if (!lastSync || !lastSync->isValid())
        return QStringLiteral("never");
    // Whole units of the largest size that fits, counted toward zero: 150 s ago is 2 minutes.
    const double seconds = static_cast<double>(now.msecsTo(*lastSync)) / 1000.0;
    const double magnitude = std::abs(seconds);
    struct Step {
        double size;
        URelativeDateTimeUnit unit;
    };
    // Must stay largest first, because the loop stops at the first size that fits. Months and
    // years are fixed lengths of 30 and 365 days: 45 days ago gives trunc(-1.5), one month back,
    // and 364 days counts as 12 months.
    static constexpr Step steps[] = {
        { 365 * 86400.0, UDAT_REL_UNIT_YEAR },
        { 30 * 86400.0, UDAT_REL_UNIT_MONTH },
        { 7 * 86400.0, UDAT_REL_UNIT_WEEK },
        { 86400.0, UDAT_REL_UNIT_DAY },
        { 3600.0, UDAT_REL_UNIT_HOUR },
        { 60.0, UDAT_REL_UNIT_MINUTE },
    };
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double count = std::trunc(seconds);
    for (const Step& step : steps) {
        if (magnitude >= step.size) {
            unit = step.unit;
            count = std::trunc(seconds / step.size);
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toStdString().c_str());
    icu::RelativeDateTimeFormatter formatter(
        icuLocale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // A sync 0.4 s ago truncates to negative zero; the test swaps it for plain zero so that no
    // sign reaches ICU.
    if (U_SUCCESS(status))
        formatter.format(count == 0 ? 0.0 : count, unit, text, status);
    if (U_FAILURE(status))
        return QStringLiteral("never");
    // The length is passed because ICU's buffer need not end in a null. Both sides hold UTF-16
    // units.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString stateWord(LinkState state)
{
    switch (state) {
    case LinkState::idle:
        return QStringLiteral("Idle");
    case LinkState::searching:
        return QStringLiteral("Searching");
    case LinkState::connecting:
        return QStringLiteral("Connecting");
    case LinkState::connected:
        return QStringLiteral("Connected");
    case LinkState::failed:
        return QStringLiteral("Failed");
    }
    return {};
}

QString stateTone(LinkState state)
{
    switch (state) {
    case LinkState::idle:
        return QStringLiteral("grey");
    case LinkState::searching:
    case LinkState::connecting:
        return QStringLiteral("orange");
    case LinkState::connected:
        return QStringLiteral("green");
    case LinkState::failed:
        return QStringLiteral("red");
    }
    return {};
}

} // namespace glyphory
