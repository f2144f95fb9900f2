// The main-thread front: messages handed to the worker's thread come back as link messages and
// signals on the main thread, in order.

#include "IntakeFixtures.h"

#include "core/intake/LessonReceiver.h"
#include "core/support/Defaults.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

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
    options.defaults = &defaults;
    options.repairPassEvery = 0;
    std::vector<fs::path> arrived;
    {
        LessonReceiver receiver(link, options);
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

} // namespace
} // namespace glyphory::test
