// The card's texts and rules: summaries, dates (against ICU's C API), badges and the export pill,
// the pill over a real activity centre.

#include "studio/screens/lessons/LessonTexts.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/support/Defaults.h"
#include "studio/screens/lessons/ExportPill.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"
#include "tests/support/TestSupport.h"

#include <unicode/timezone.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cmath>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

// Seconds are cut, so 59.9 stays at 0:59, and minutes are not turned into hours, so 3600 gives
// 60:00. Negative, NaN and infinite lengths count as zero, and only a count of 1 takes the
// singular.
TEST(LessonTexts, SummaryLines)
{
    struct Case {
        double duration;
        int photos;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : { Case { 0, 0, "0:00 · 0 photos" }, Case { 59.9, 1, "0:59 · 1 photo" },
             Case { 83, 3, "1:23 · 3 photos" }, Case { 3600, 2, "60:00 · 2 photos" },
             Case { -5, 1, "0:00 · 1 photo" }, Case { nan, 0, "0:00 · 0 photos" },
             Case { inf, 1, "0:00 · 1 photo" } })
        EXPECT_EQ(lessonSummaryText(c.duration, c.photos), c.text) << c.duration;
}

// The zone as the application would find it at start with TZ set.
void useZone(const char* zone)
{
    // The order matters: the variable first, then the C library's reading of it, then ICU's
    // detection of the host zone. ICU keeps its default zone once it is set, so changing TZ alone
    // would not reach it. adoptDefault takes ownership of the detected zone. The change holds for
    // the whole process, so each test that depends on a zone sets its own.
    setenv("TZ", zone, 1);
    tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
}

// Builds the expected text through ICU's C interface, as a second way to the same date that does
// not go through the function under test.
std::string icuText(double unixSeconds)
{
    // One status runs through all the calls. ICU functions do nothing once it holds a failure, so
    // a single check at the end covers every step.
    UErrorCode status = U_ZERO_ERROR;
    UChar pattern[64];
    u_strFromUTF8(pattern, 64, nullptr, "EEE d MMM · h:mm a", -1, &status);
    UDateFormat* format = udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_AU", nullptr, 0, pattern, -1, &status);
    // Sets the day halves to plain lower case, so the expected text does not hang on how the
    // locale data spells them.
    UChar am[] = { 'a', 'm', 0 };
    UChar pm[] = { 'p', 'm', 0 };
    udat_setSymbols(format, UDAT_AM_PMS, 0, am, -1, &status);
    udat_setSymbols(format, UDAT_AM_PMS, 1, pm, -1, &status);
    UChar text[128];
    // ICU counts dates in milliseconds, hence the factor of 1000.
    const int32_t length = udat_format(format, unixSeconds * 1000.0, text, 128, nullptr, &status);
    udat_close(format);
    char out[256];
    u_strToUTF8(out, sizeof out, nullptr, text, length, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return out;
}

// Takes the year and month as people write them, while std::tm counts years from 1900 and months
// from 0. timegm reads the fields as UTC whatever TZ says, so the result does not depend on the
// zone in use.
double utcSeconds(int year, int month, int day, int hour, int minute)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return double(timegm(&t));
}

TEST(LessonTexts, DatesFollowIcuInEveryMonthAndZone)
{
    for (const char* zone : { "UTC", "Australia/Sydney" }) {
        useZone(zone);
        // All twelve months are tried because their short names differ in length in this locale,
        // such as Mar against Sept.
        for (int month = 1; month <= 12; ++month) {
            // 3 and 15 give a plain morning and afternoon. 0 and 12 are the hours at which a
            // twelve-hour clock shows 12 and not 0.
            for (int hour : { 3, 15, 0, 12 }) {
                const double at = utcSeconds(2025, month, 4, hour, 7);
                EXPECT_EQ(lessonDateText(Date::fromUnixSeconds(at)), icuText(at)) << zone << " " << month;
            }
        }
    }
    useZone("UTC");
    // Fixed texts pin the format itself. The comparison above would still pass if both sides
    // changed in the same way.
    EXPECT_EQ(lessonDateText(Date::fromUnixSeconds(utcSeconds(2025, 3, 4, 15, 7))), "Tue 4 Mar · 3:07 pm");
    EXPECT_EQ(lessonDateText(Date::fromUnixSeconds(utcSeconds(2025, 9, 4, 15, 7))), "Thu 4 Sept · 3:07 pm");
    EXPECT_EQ(lessonDateText(Date::fromUnixSeconds(utcSeconds(2025, 9, 4, 0, 7))), "Thu 4 Sept · 12:07 am");
    useZone("Australia/Sydney");
    // 15:07 UTC is past midnight in Sydney (daylight time in March).
    EXPECT_EQ(lessonDateText(Date::fromUnixSeconds(utcSeconds(2025, 3, 4, 15, 7))), "Wed 5 Mar · 2:07 am");
    useZone("UTC");
}

TEST(LessonTexts, DisplayTitleAndBadges)
{
    MacLesson lesson;
    lesson.createdAt = Date::fromUnixSeconds(utcSeconds(2025, 3, 4, 15, 7));
    useZone("UTC");
    EXPECT_EQ(lessonDisplayTitle(lesson), "Tue 4 Mar · 3:07 pm");
    // An empty title is still a title. Only a lesson without one falls back to its date.
    lesson.customTitle = "";
    EXPECT_EQ(lessonDisplayTitle(lesson), "") << "an empty title is shown as it stands";

    struct Case {
        double duration;
        bool exported;
        LessonBadge badge;
        bool exportable;
    };
    // The limit is half a second and belongs to the usable side: 0.49 is incomplete, 0.5 is not.
    // Being too short outweighs having been exported, and a NaN length counts as too short.
    for (const Case& c : { Case { 0.49, false, LessonBadge::incomplete, false },
             Case { 0.49, true, LessonBadge::incomplete, false },
             Case { 0.5, false, LessonBadge::none, true }, Case { 0.5, true, LessonBadge::exported, true },
             Case { std::nan(""), true, LessonBadge::incomplete, false } }) {
        EXPECT_EQ(lessonBadge(c.duration, c.exported), c.badge) << c.duration << " " << c.exported;
        EXPECT_EQ(lessonExportable(c.duration), c.exportable) << c.duration;
    }
}

// Makes an activity with just the two fields the pill tests vary. The calibrated fraction is given
// apart from the stage because a stage can carry a fraction of its own.
ExportActivity row(ExportActivity::Stage stage, double fraction)
{
    ExportActivity a;
    a.stage = std::move(stage);
    a.calibratedFraction = fraction;
    return a;
}

TEST(ExportPill, ShownFractionsAreClampedForRingAndText)
{
    EXPECT_FALSE(exportPillState(std::nullopt).visible);
    EXPECT_FALSE(exportPillState(row(ExportActivity::Done { "/v.mp4" }, 1)).visible);

    struct Case {
        double fraction;
        double ring;
        const char* percent;
    };
    // Finite values are clamped to the range from 0 to 1. Infinity is not clamped to the upper
    // end: like NaN it counts as 0, so a broken value never looks like a finished export.
    for (const Case& c : { Case { 0.42, 0.42, "42%" }, Case { 1.2, 1, "100%" }, Case { -0.3, 0, "0%" },
             Case { std::nan(""), 0, "0%" }, Case { INFINITY, 0, "0%" } }) {
        const auto s = exportPillState(row(ExportActivity::Rendering { c.fraction }, c.fraction));
        EXPECT_TRUE(s.visible);
        EXPECT_DOUBLE_EQ(s.ring, c.ring) << c.fraction;
        EXPECT_EQ(s.percent, c.percent) << c.fraction;
        EXPECT_EQ(s.accessibleName, std::string("Exporting, ") + c.percent);
    }
    // The two fractions differ on purpose: 0.42 in the stage and 0.1 calibrated. The 42% in the
    // text shows that a paused pill reads the stage's own value.
    const auto paused = exportPillState(row(ExportActivity::Paused { 0.42 }, 0.1));
    EXPECT_TRUE(paused.paused);
    EXPECT_EQ(paused.accessibleName, "Export paused, 42%");
    const auto queued = exportPillState(row(ExportActivity::Queued {}, 0));
    EXPECT_TRUE(queued.visible);
    EXPECT_FALSE(queued.paused);
    EXPECT_EQ(queued.accessibleName, "Exporting, 0%");
}

TEST(ExportPill, FollowsTheStagesOfALessonOnTheCentre)
{
    test::QuietDesktop desktop;
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    test::ManualClock clock(100);
    ExportCalibration calibration({ defaults, clock });
    ExportActivityCenter center({ calibration, clock }, test::quietActivityOptions(desktop));
    const Uuid lesson = Uuid::random();
    ExportPill pill;
    // The pill is tied to the lesson's progress before any export exists, so it has to start
    // hidden and then follow the centre by its signals alone.
    pill.setProgress(&center.progress(lesson));
    int changes = 0;
    QObject::connect(&pill, &ExportPill::changed, [&] { ++changes; });
    EXPECT_FALSE(pill.shown());

    center.begin(
        "mac:/L", ExportActivity::Source::mac, lesson, "/L", "L", [] {}, [] {});
    EXPECT_TRUE(pill.shown());
    EXPECT_FALSE(pill.paused());
    EXPECT_EQ(pill.accessibleName().toStdString(), "Exporting, 0%");

    clock.advance(1); // the centre tells the lesson cards of rows whose update time moved
    center.markRendering("mac:/L", "/L", 0.5);
    EXPECT_TRUE(pill.shown());
    // Only the start of the name is fixed, because the calibration decides which percentage half
    // of the rendering comes to.
    EXPECT_TRUE(pill.accessibleName().startsWith(QStringLiteral("Exporting, ")));

    clock.advance(1);
    center.markPaused("mac:/L", [] {});
    EXPECT_TRUE(pill.paused());
    EXPECT_EQ(pill.accessibleName(), QStringLiteral("Export paused, ") + pill.percent());

    clock.advance(1);
    center.markFailed("mac:/L", "The drive went away.");
    EXPECT_TRUE(pill.failed());
    EXPECT_EQ(pill.accessibleName().toStdString(), "Export failed");

    // A second lesson gets a fresh progress object, so the failed export of the first cannot
    // affect what the pill shows from here on.
    const Uuid other = Uuid::random();
    pill.setProgress(&center.progress(other));
    center.begin("mac:/M", ExportActivity::Source::mac, other, "/M", "M");
    clock.advance(1);
    center.markDone("mac:/M", "/out/M.mp4", 1080, 10);
    EXPECT_FALSE(pill.shown()) << "a finished export leaves the thumbnail clear";
    // A lower bound, since the steps above need not send exactly one change each.
    EXPECT_GE(changes, 5);
}

} // namespace
} // namespace glyphory
