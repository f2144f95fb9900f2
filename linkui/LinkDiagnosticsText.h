#pragma once
// The diagnostics' pure parts: the snapshot of the measured values and the texts the view shows
// (one-decimal numbers in the user's locale, plain integers, the relative "Last sync", the state
// words and tones). Any thread; nothing keeps state.

#include "core/link/session/LinkStats.h"
#include "core/wire/LinkConstants.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

// What the view shows of the measured values; replaced only when a field differs.
struct LinkDiagnosticsSnapshot {
    LinkStats stats;
    std::vector<double> rttHistory; // oldest first
    std::vector<std::string> events; // newest first
    bool operator==(const LinkDiagnosticsSnapshot&) const = default;
};

inline constexpr std::size_t embeddedRttSamples = 60;
inline constexpr std::size_t shownEvents = 8;

// The round trips whole, or the newest 60 when embedded; the newest 8 event lines, newest first.
LinkDiagnosticsSnapshot takeLinkDiagnosticsSnapshot(const LinkStats& stats,
    const std::deque<double>& rttHistory, const std::deque<std::string>& eventLog, bool embedded);

// Exactly one fraction digit with the locale's separators: 1,234.5 in en_US. A NaN or infinite
// value (never measured so) reads as 0.
QString oneDecimal(double value, const QLocale& locale);
// Decimal digits without grouping.
QString plainInteger(std::int64_t value);
// "2 minutes ago", "in 3 hours", "now", "yesterday" in the locale's words; "never" without a date.
QString lastSyncText(const std::optional<QDateTime>& lastSync, const QDateTime& now, const QLocale& locale);

// "Idle", "Searching", "Connecting", "Connected", "Failed".
QString stateWord(LinkState state);
// "grey", "orange", "green", "red": the colour each state is shown in.
QString stateTone(LinkState state);

} // namespace glyphory
