// The service's front door: the pairing code and the keyless-hello check, and the requests it
// refuses before anything is queued.

#include "ServiceHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace glyphory {
namespace {
using namespace test;

// Each case builds a whole service over its own settings file, because the constructor decides
// whether the stored text survives. Whatever was stored, the service must end up with a valid code
// and the settings must hold that same code. The kept case starts with a zero, so a code has to be
// handled as text, not as a number.
TEST(ExportServicePairing, StoredCodeIsKeptOnlyWhenItIsSixAsciiDigits)
{
    const struct {
        std::optional<std::string> stored;
        bool kept;
    } cases[] = {
        { "012345", true },
        { "12345", false },
        { "1234567", false },
        { "12a456", false },
        { "١٢٣٤٥٦", false }, // Arabic-Indic digits
        { " 12345", false },
        { std::nullopt, false },
    };
    for (const auto& c : cases) {
        TempDir dir;
        Defaults defaults(dir / "s.ini");
        defaults.setPairingCode(c.stored);
        TwinLink link;
        MacExportService::Options options;
        QuietDesktop desktop;
        ManualClock clock;
        ExportCalibration calibration({ defaults, clock });
        ExportActivityCenter activity({ calibration, clock }, quietActivityOptions(desktop));
        MacStorage storage(defaults, MountTable::system());
        MacExportService service(link, { activity, storage, defaults, clock }, options);
        const auto label = c.stored.value_or("<none>");
        EXPECT_TRUE(MacExportService::isValidPairingCode(service.pairingCode())) << label;
        EXPECT_EQ(defaults.pairingCode(), service.pairingCode()) << label;
        // With nothing stored, the second branch compares against the empty text, so it only asks
        // that some code was made.
        if (c.kept)
            EXPECT_EQ(service.pairingCode(), *c.stored);
        else
            EXPECT_NE(service.pairingCode(), c.stored.value_or("")) << label;
    }
}

// A hello that carries an identity key passes without a token. One without a key passes only if
// its token equals the current code.
TEST(ExportServicePairing, KeylessHelloNeedsTheStoredCodeAndANewCodeEndsTheOldOne)
{
    ServiceHarness h;
    auto& service = *h.service;
    const std::string old = service.pairingCode();
    HelloPayload keyed;
    keyed.identityKey = Bytes(32, 7);
    HelloPayload noToken;
    HelloPayload right;
    right.pairingToken = old;
    HelloPayload wrong;
    // Chosen after the real code is known: normally "000000", but "000001" if the service happened
    // to draw "000000", so it cannot match by chance.
    wrong.pairingToken = old == "000000" ? "000001" : "000000";
    HelloPayload longer;
    // The right code plus one digit, seven characters in all. A check that compared only the
    // leading characters would let it in.
    longer.pairingToken = old + "0";

    EXPECT_TRUE(h.link.accepts(keyed));
    EXPECT_FALSE(h.link.accepts(noToken));
    EXPECT_TRUE(h.link.accepts(right));
    EXPECT_FALSE(h.link.accepts(wrong));
    EXPECT_FALSE(h.link.accepts(longer));

    // The payload in right still holds the old code here, so it is refused until its token is
    // refreshed below.
    service.regeneratePairingCode();
    EXPECT_NE(service.pairingCode(), old);
    EXPECT_EQ(h.link.restarts, 1);
    EXPECT_FALSE(h.link.accepts(right));
    right.pairingToken = service.pairingCode();
    EXPECT_TRUE(h.link.accepts(right));

    // The code is removed from the settings while the service runs. The hello accepted just above
    // is now refused, so the check follows the settings and not a copy held by the service.
    h.defaults.setPairingCode(std::nullopt);
    EXPECT_FALSE(h.link.accepts(right));
    EXPECT_TRUE(h.link.accepts(keyed));
}

TEST(ExportServiceFront, RefusedRequestsTellTheTabletAndLeaveNoJob)
{
    const struct {
        const char* name;
        // Kept 64 bits wide so that 1 << 40 reaches the service whole. Cut to 32 bits it would
        // arrive as 0, a different case.
        std::int64_t height;
        std::string orientation;
        bool moving;
        std::string message;
        bool statusShowsIt;
    } cases[] = {
        { "absurd height", 1000, "auto", false, "Invalid export settings.", false },
        { "huge height", 1LL << 40, "auto", false, "Invalid export settings.", false },
        { "orientation case", 720, "Portrait", false, "Invalid export settings.", false },
        { "empty orientation", 720, "", false, "Invalid export settings.", false },
        { "lessons moving", 720, "auto", true,
            "Lessons are moving. Recording, sync and exports will resume when the move finishes.", true },
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        h.storage->setMoving(c.moving);
        auto r = ServiceHarness::request(Uuid::random(), c.height);
        r.orientation = c.orientation;
        h.service->handle(r);
        EXPECT_EQ(h.link.transcript, std::vector<std::string> { "failed " + c.message }) << c.name;
        EXPECT_TRUE(h.service->queue().empty()) << c.name;
        EXPECT_FALSE(h.service->workerRunning()) << c.name;
        EXPECT_EQ(h.service->status().has_value(), c.statusShowsIt) << c.name;
        const auto row = h.activity->activity(MacExportService::activityID(r.lessonID));
        ASSERT_TRUE(row) << c.name;
        EXPECT_EQ(row->stage, ExportActivity::Stage(ExportActivity::Failed { c.message })) << c.name;
    }
}

TEST(ExportServiceFront, RefusalLeavesAnUploadRowThatIsStillReceiving)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    h.activity->updateLessonReceive(id, "Lesson", 10, 100);
    auto r = ServiceHarness::request(id, 999);
    h.service->handle(r);
    const auto row = h.activity->activity(MacExportService::activityID(id));
    ASSERT_TRUE(row);
    // Upload and export share one row per lesson, found through activityID. The table above shows
    // a refusal turning the row to Failed, but a row that is still receiving must keep its stage.
    EXPECT_TRUE(std::holds_alternative<ExportActivity::Receiving>(row->stage));
}

TEST(ExportServiceFront, QueuedRequestsCountWhatRunsAheadAndARepeatReplacesInPlace)
{
    ServiceHarness h;
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random(), d = Uuid::random();
    h.service->handle(ServiceHarness::request(a)); // waits for its lesson
    // The first request must have left the queue before the others come, or the queue size and the
    // positions checked below would be different.
    ASSERT_TRUE(h.runUntil([&] { return h.service->activeLessonID() == a; }));
    h.service->handle(ServiceHarness::request(b));
    h.service->handle(ServiceHarness::request(c));
    auto again = ServiceHarness::request(b, 1080);
    h.service->handle(again);
    h.service->handle(ServiceHarness::request(d));
    // Five requests give four notices. The repeat of b takes over b's place at the front without a
    // new one, and d then counts a, b and c ahead of it, hence q=3.
    EXPECT_EQ(h.link.transcript,
        (std::vector<std::string> { "queued q=0", "queued q=1", "queued q=2", "queued q=3" }));
    ASSERT_EQ(h.service->queue().size(), 3u);
    EXPECT_EQ(h.service->queue()[0], again);
    for (const auto& id : { a, b, c, d })
        h.service->cancel(id);
}

TEST(ExportServiceFront, ProgressThatIsNotANumberChangesNothing)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.service->status().has_value(); }));
    const auto status = h.service->status();
    const auto sent = h.link.progress.size();
    // NaN and both infinities are the inputs. The call also names the stage "sending", so the
    // stage must stay "waiting" as well, not just the fraction.
    for (const double bad : { std::nan(""), HUGE_VAL, -HUGE_VAL })
        h.service->reportProgress(id, "sending", std::nullopt, std::nullopt, bad, 1, 2);
    EXPECT_EQ(h.service->status(), status);
    EXPECT_EQ(h.link.progress.size(), sent);
    EXPECT_EQ(h.service->currentStage(), "waiting");
    h.service->cancel(id);
}

} // namespace
} // namespace glyphory
