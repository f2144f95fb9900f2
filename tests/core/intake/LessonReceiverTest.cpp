// The main-thread front: messages handed to the worker's thread come back as link messages and
// signals on the main thread, in order.

#include "IntakeFixtures.h"

#include "core/intake/LessonReceiver.h"
#include "core/storage/MacStorage.h"
#include "core/support/Defaults.h"
#include "tests/core/activity/ActivityTestSupport.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <semaphore>
#include <thread>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

template<class Payload> LinkMessage message(MessageType type, const Payload& payload)
{
    const std::string text = json::encodeCompact(payload);
    LinkMessage m;
    m.type = type;
    m.payload.assign(text.begin(), text.end());
    return m;
}

TEST(LessonReceiver, AnswersOnTheMainThreadAndReportsArrival)
{
    TempDir dir;
    Defaults defaults(dir / "settings.ini");
    defaults.setMacLessonsFolder((dir / "Lessons").string());
    fs::create_directories(dir / "Lessons");
    std::vector<std::pair<MessageType, std::string>> sent;
    QThread* sendThread = nullptr;
    LessonReceiver::Link link {
        [&](MessageType type, Bytes body) {
            sendThread = QThread::currentThread();
            sent.emplace_back(type, std::string(body.begin(), body.end()));
        },
        [] { return true; },
    };
    LessonReceiver::Options options;
    options.repairPassEvery = 0;
    std::vector<fs::path> arrived;
    {
        LessonReceiver receiver(link, { Clock::system(), defaults, MountTable::system() }, options);
        receiver.onReceived = [&](const fs::path& url) { arrived.push_back(url); };
        int progress = 0;
        QObject::connect(&receiver, &LessonReceiver::receiveProgress, [&] { ++progress; });

        const auto lesson = PadLesson::make(dir / "pad", "Front");
        std::vector<LessonFileInfo> files;
        for (const auto& [path, content] : readTree(lesson.bundle))
            files.push_back({ path, static_cast<std::int64_t>(content.size()) });
        std::vector<LinkMessage> messages { message(
            MessageType::lessonResumeQuery, LessonResumeQueryPayload { lesson.project.id, files }) };
        for (const auto& f : files) {
            const std::string content = readFile(lesson.bundle / f.path);
            messages.push_back(message(MessageType::lessonChunk,
                LessonChunkPayload {
                    lesson.project.id, "Front", f.path, 0, f.bytes, Bytes(content.begin(), content.end()) }));
        }
        messages.push_back(message(
            MessageType::lessonComplete, LessonCompletePayload { lesson.project.id, "Front", files }));
        for (auto& m : messages) {
            ASSERT_TRUE(LessonReceiver::handles(m.type));
            auto done = receiver.handle(std::move(m));
            ASSERT_TRUE(runUntil([&] { return done.isFinished(); }));
        }
        ASSERT_TRUE(runUntil([&] { return !arrived.empty(); }));
        EXPECT_EQ(arrived, std::vector<fs::path> { dir / "Lessons" / "Front.glyphory" });
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].first, MessageType::lessonResumeInfo);
        EXPECT_EQ(sent[1].first, MessageType::lessonReceived);
        EXPECT_EQ(sendThread, QThread::currentThread());
        EXPECT_GE(progress, 1);
        // A message of another kind is not the receiver's, and an undecodable one is dropped.
        EXPECT_FALSE(LessonReceiver::handles(MessageType::hello));
        LinkMessage garbage;
        garbage.type = MessageType::lessonChunk;
        garbage.payload = Bytes { '{' };
        auto done = receiver.handle(garbage);
        ASSERT_TRUE(runUntil([&] { return done.isFinished(); }));
        EXPECT_EQ(sent.size(), 2u);
    }
}

// A receiver over a lessons folder of its own, reporting to an activity list of the test's own,
// with the move flag and the clock in the test's hands; plus the tablet's side of an upload.
struct ReceiverRig {
    TempDir dir;
    fs::path lessons = dir / "Lessons";
    Defaults defaults { dir / "settings.ini" };
    FakeClock clock;
    ActivityFixture activity;
    std::vector<std::pair<MessageType, std::string>> sent;
    std::function<bool()> readMoving = [] { return false; };
    std::unique_ptr<LessonReceiver> receiver;

    ReceiverRig()
    {
        fs::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
        LessonReceiver::Options options;
        options.repairPassEvery = 0;
        options.activity = activity.center.get();
        options.readMoving = [this] { return readMoving(); };
        receiver = std::make_unique<LessonReceiver>(
            LessonReceiver::Link { [this](MessageType type, Bytes body) {
                                      sent.emplace_back(type, std::string(body.begin(), body.end()));
                                  },
                [] { return true; } },
            LessonReceiver::Environment { clock, defaults, MountTable::system() }, options);
    }
    ~ReceiverRig() { receiver.reset(); }

    static std::vector<LessonFileInfo> filesOf(const PadLesson& lesson)
    {
        std::vector<LessonFileInfo> files;
        for (const auto& [path, content] : readTree(lesson.bundle))
            files.push_back({ path, static_cast<std::int64_t>(content.size()) });
        return files;
    }
    QFuture<void> hand(LinkMessage m) { return receiver->handle(std::move(m)); }
    void handAndWait(LinkMessage m)
    {
        auto done = hand(std::move(m));
        ASSERT_TRUE(runUntil([&] { return done.isFinished(); }));
    }
    // The query and every file; the completion is the caller's.
    void stage(const PadLesson& lesson)
    {
        handAndWait(message(
            MessageType::lessonResumeQuery, LessonResumeQueryPayload { lesson.project.id, filesOf(lesson) }));
        for (const auto& f : filesOf(lesson)) {
            const std::string content = readFile(lesson.bundle / f.path);
            handAndWait(message(MessageType::lessonChunk,
                LessonChunkPayload { lesson.project.id, lesson.project.name, f.path, 0, f.bytes,
                    Bytes(content.begin(), content.end()) }));
        }
    }
    static LinkMessage completion(const PadLesson& lesson, std::vector<LessonFileInfo> files)
    {
        return message(MessageType::lessonComplete,
            LessonCompletePayload { lesson.project.id, lesson.project.name, std::move(files) });
    }
    std::vector<std::string> bundlesNow() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(lessons))
            if (e.path().extension() == ".glyphory")
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The error of the last lessonResumeInfo the tablet got, if any.
    std::optional<std::string> lastPauseReason() const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->first == MessageType::lessonResumeInfo)
                return json::decode<LessonResumeInfoPayload>(it->second).error;
        return std::nullopt;
    }
};

// What a lessons move does first: quiesce the intake, then list what it will move.
QCoro::Task<void> planAfterQuiesce(ReceiverRig& rig, std::optional<std::vector<std::string>>& plan)
{
    co_await rig.receiver->quiesce();
    plan = rig.bundlesNow();
}

// A query while a move runs gets no answer; the first one after the move ends is answered at
// once, though the clock has not moved since the move flag was last read.
TEST(LessonReceiver, AQueryRightAfterAMoveEndsIsAnswered)
{
    std::atomic<bool> moving { true };
    ReceiverRig rig;
    rig.readMoving = [&] { return moving.load(); };
    const auto lesson = PadLesson::make(rig.dir / "pad", "After");
    const auto query = [&] {
        return message(MessageType::lessonResumeQuery,
            LessonResumeQueryPayload { lesson.project.id, ReceiverRig::filesOf(lesson) });
    };
    const auto answers = [&] {
        return std::count_if(rig.sent.begin(), rig.sent.end(),
            [](const auto& s) { return s.first == MessageType::lessonResumeInfo; });
    };
    rig.handAndWait(query());
    moving = false;
    rig.handAndWait(query());
    // Answers reach the link through the main thread's queue, in order: one, for the second.
    ASSERT_TRUE(runUntil([&] { return answers() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers(), 1);
}

TEST(LessonReceiver, EveryUploadHasOneRowOnTheActivityList)
{
    struct Case {
        const char* name;
        std::int64_t extraByte; // added to the first file's size in the completion's list
        const char* expected; // the row's state: "done" or the failure's start
    };
    for (const Case& c : { Case { "arrives", 0, "done" }, Case { "short file", 1, "Manifest " } }) {
        SCOPED_TRACE(c.name);
        ReceiverRig rig;
        const auto lesson = PadLesson::make(rig.dir / "pad", "Front");
        const std::string id = "ipad:" + lesson.project.id.toString();
        std::vector<Uuid> transferFailed;
        rig.activity.center->onLessonTransferFailed
            = [&](const Uuid& lessonID) { transferFailed.push_back(lessonID); };

        rig.stage(lesson);
        ASSERT_TRUE(runUntil([&] { return rig.activity.center->activity(id).has_value(); }));
        const auto row = rig.activity.center->activity(id);
        EXPECT_TRUE(std::holds_alternative<ExportActivity::Receiving>(row->stage));
        EXPECT_EQ(rig.activity.center->activities().size(), 1u);

        auto files = ReceiverRig::filesOf(lesson);
        files.front().bytes += c.extraByte;
        rig.handAndWait(ReceiverRig::completion(lesson, files));
        ASSERT_TRUE(runUntil([&] {
            const auto a = rig.activity.center->activity(id);
            return a && a->isFinished();
        }));
        const auto finished = *rig.activity.center->activity(id);
        EXPECT_EQ(rig.activity.center->activities().size(), 1u);
        if (std::string(c.expected) == "done") {
            const auto* done = std::get_if<ExportActivity::Done>(&finished.stage);
            ASSERT_TRUE(done) << finished.detail.value_or("");
            EXPECT_EQ(done->url, (rig.lessons / "Front.glyphory").string());
            EXPECT_EQ(finished.detail, "Lesson received");
            EXPECT_TRUE(transferFailed.empty());
        } else {
            const auto* failed = std::get_if<ExportActivity::Failed>(&finished.stage);
            ASSERT_TRUE(failed);
            EXPECT_TRUE(failed->message.starts_with(c.expected)) << failed->message;
            ASSERT_FALSE(rig.activity.sink.shown.empty());
            EXPECT_EQ(rig.activity.sink.shown.back().body, "Lesson transfer failed\n" + failed->message);
            EXPECT_EQ(transferFailed, std::vector<Uuid> { lesson.project.id });
        }
    }
}

// A lessons move awaits quiesce() and then plans from what the lessons folder holds: a lesson
// whose commit was under way is in that plan, and one that reaches its commit afterwards is
// refused with the moving text; none lands in the folder after the plan.
TEST(LessonReceiver, QuiesceLetsNoLessonLandAfterTheMovePlan)
{
    const std::string moving(MacStorage::movingText);
    for (const bool underWay : { true, false }) {
        SCOPED_TRACE(underWay ? "commit under way" : "commit after the quiesce");
        // Outlives the rig: its worker may ask for the move flag again until the rig is gone.
        std::atomic<bool> asked { false };
        ReceiverRig rig;
        const auto lesson = PadLesson::make(rig.dir / "pad", "Front");
        rig.stage(lesson);

        std::optional<std::vector<std::string>> plan;
        std::optional<QCoro::Task<void>> move;
        std::binary_semaphore moveStarted { 0 };
        const auto startMove = [&] {
            move.emplace(planAfterQuiesce(rig, plan));
            moveStarted.release();
        };
        if (underWay) {
            // The move starts while the worker asks for the move flag right before its commit,
            // and is not told yet that it runs.
            rig.readMoving = [&] {
                if (!asked.exchange(true)) {
                    QMetaObject::invokeMethod(rig.receiver.get(), startMove, Qt::QueuedConnection);
                    // The commit waits until the move has asked for the quiesce.
                    EXPECT_TRUE(moveStarted.try_acquire_for(std::chrono::seconds(30)));
                }
                return false;
            };
            rig.hand(ReceiverRig::completion(lesson, ReceiverRig::filesOf(lesson)));
        } else {
            startMove();
            rig.hand(ReceiverRig::completion(lesson, ReceiverRig::filesOf(lesson)));
        }
        ASSERT_TRUE(runUntil([&] { return plan.has_value(); }));
        // Everything handed over has been handled; the folder still holds just the plan.
        rig.handAndWait(message(MessageType::hello, LessonReceivedPayload { lesson.project.id }));
        EXPECT_EQ(rig.bundlesNow(), *plan);
        if (underWay) {
            EXPECT_EQ(*plan, std::vector<std::string> { "Front.glyphory" });
        } else {
            EXPECT_TRUE(plan->empty());
            // The worker's reports reach the main thread as queued calls.
            const auto row
                = [&] { return rig.activity.center->activity("ipad:" + lesson.project.id.toString()); };
            ASSERT_TRUE(runUntil([&] {
                return rig.lastPauseReason() && row()
                    && std::holds_alternative<ExportActivity::Failed>(row()->stage);
            }));
            EXPECT_EQ(rig.lastPauseReason(), moving);
            EXPECT_EQ(std::get<ExportActivity::Failed>(row()->stage).message, moving);
            // After the move the tablet completes again and the lesson lands.
            rig.receiver->resume();
            rig.handAndWait(ReceiverRig::completion(lesson, ReceiverRig::filesOf(lesson)));
            EXPECT_EQ(rig.bundlesNow(), std::vector<std::string> { "Front.glyphory" });
        }
    }
}

} // namespace
} // namespace glyphory::test
