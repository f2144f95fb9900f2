// The quit's deferral over a session that really records: the quit waits for the recording's
// final save and its answer is whether that save succeeded.
#include "tests/studio/session/RecordingFixture.h"

#include "studio/app/SessionQuitDeferral.h"

#include <QCoroTask>
#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

TEST(SessionQuitDeferral, AQuitWhileRecordingWaitsForTheFinalSaveAndAnswersIt)
{
    RecordingDesk desk;
    SessionController& s = *desk.session;
    s.newProject();
    ASSERT_TRUE(waitFor(s.saveProject()));
    const ProjectBundle bundle = *s.bundle();
    SessionQuitDeferral deferral(s);

    s.startRecording();
    ASSERT_TRUE(s.isRecording());
    EXPECT_FALSE(deferral.isIdle());
    s.addStroke(numberedStroke(1));
    desk.clock.advance(3);
    s.tick(1);
    EXPECT_TRUE(QCoro::waitFor(deferral.stopForQuit()));
    EXPECT_TRUE(deferral.isIdle());
    EXPECT_EQ(jq(".duration", bundle.projectURL()), "3");
    EXPECT_EQ(jq("length", bundle.url() / "strokes.json"), "1");
    EXPECT_FALSE(desk.marker.read());

    // Idle again: the stop answers nothing, so nothing was saved for this quit.
    EXPECT_FALSE(QCoro::waitFor(deferral.stopForQuit()));
}

} // namespace
} // namespace glyphory::test
