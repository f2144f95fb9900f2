// The live session's two hot paths while the tablet streams:
//   - strokePoint dispatch on the main thread (decode, clock conversion, the assembler), against
//     the decode alone by nlohmann-json of the same payloads; goal at least 20,000 points a
//     second (a pen sends 240);
//   - the lateness of the 0.1 s recording tick while the saves of a one-hour lesson run on the
//     writer (every 5 s as the tick does, plus one every 0.5 s more), against the budget of
//     20 ms at the 99th percentile.

#include "studio/session/SessionController.h"

#include "core/support/SessionClock.h"
#include "core/wire/StrokePayloads.h"

#include "bench/support/BenchSupport.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr int kPoints = 10'000; // per run: ten strokes of a thousand points
constexpr std::uint32_t kLessonStrokes = 3000;
constexpr int kLessonPoints = 120;

Uuid numbered(std::uint32_t n)
{
    Uuid u;
    for (int i = 0; i < 4; ++i)
        u.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    u.bytes[6] = 0x40;
    u.bytes[8] = 0x80;
    return u;
}

LinkMessage message(MessageType type, const std::string& json)
{
    LinkMessage m;
    m.type = type;
    m.payload.assign(json.begin(), json.end());
    return m;
}

struct Desk {
    bench::WorkFolder work { "glyphory-bench-dispatch" };
    fs::path lessons = work.path() / "Lessons";
    Defaults defaults { work.path() / "settings.ini" };
    std::unique_ptr<MacStorage> storage;
    AbandonedRecordingRecovery recovery { [this] { return lessons; } };
    std::unique_ptr<SessionController> session;
    std::vector<LinkMessage> points;
    std::uint32_t nextStroke = 1u << 20;

    Desk()
    {
        fs::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
        storage = std::make_unique<MacStorage>(defaults, MountTable::system());
        session = std::make_unique<SessionController>(SessionController::Parts {
            .defaults = defaults,
            .storage = *storage,
            .mounts = MountTable::system(),
            .clock = Clock::system(),
            .recovery = recovery,
            .marker = RecoveryMarker(work.path() / "active-session.json"),
        });
        session->newProject();
        session->startRecording();
        const double now = SessionClock::now();
        for (int i = 0; i < kPoints; ++i) {
            const StrokePointPayload p { numbered(static_cast<std::uint32_t>(i / 1000)),
                { now + i / 240.0, 100.0 + i % 1000, 200.0 + (i % 37), 0.5, 1.1, 0.4 } };
            points.push_back(message(MessageType::strokePoint, json::encodeCompact(p)));
        }
    }

    // Dispatches one run's points, each stroke begun and ended around its thousand points.
    double dispatch()
    {
        const auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < kPoints / 1000; ++s)
            session->handleLinkMessage(
                message(MessageType::strokeBegin,
                    json::encodeCompact(StrokeBeginPayload { numbered(s), numbered(9) })),
                0);
        for (const LinkMessage& m : points)
            session->handleLinkMessage(m, 0);
        const double seconds = bench::secondsSince(start);
        // The ends make strokes (journaled): outside the measured points.
        for (int s = 0; s < kPoints / 1000; ++s)
            session->handleLinkMessage(
                message(MessageType::strokeEnd, json::encodeCompact(StrokeEndPayload { numbered(s) })), 0);
        session->journal()->flush();
        return seconds;
    }
};

Desk& desk()
{
    static Desk d;
    return d;
}

void BM_StrokePointDispatch_vs_JsonDecode(benchmark::State& state)
{
    auto& d = desk();
    bench::Comparison comparison { "strokePoint dispatch while recording",
        "nlohmann-json parse of the payloads", bench::Ratio::cost, 0, 0 };
    comparison.items = kPoints;
    comparison.itemsName = "points";
    comparison.goalItemsPerSecond = 20'000;
    bench::runPairs(
        state, comparison, [&] { return d.dispatch(); },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::size_t keys = 0;
            for (const LinkMessage& m : d.points)
                keys += nlohmann::json::parse(m.payload.begin(), m.payload.end()).size();
            benchmark::DoNotOptimize(keys);
            return bench::secondsSince(start);
        });
}

BENCHMARK(BM_StrokePointDispatch_vs_JsonDecode)->Apply([](auto* b) { bench::pairs(b, 10); });

// The tick's lateness over `seconds` of a recording of a one-hour lesson.
void tickLateness(double seconds)
{
    bench::WorkFolder work { "glyphory-bench-tick" };
    const fs::path lessons = work.path() / "Lessons";
    fs::create_directories(lessons);
    Defaults defaults { work.path() / "settings.ini" };
    defaults.setMacLessonsFolder(lessons.string());
    MacStorage storage(defaults, MountTable::system());
    // Asked again on each recovery: a copy each time, never a move.
    // NOLINTNEXTLINE(performance-no-automatic-move)
    AbandonedRecordingRecovery recovery([&] { return lessons; });
    SessionController session({
        .defaults = defaults,
        .storage = storage,
        .mounts = MountTable::system(),
        .clock = Clock::system(),
        .recovery = recovery,
        .marker = RecoveryMarker(work.path() / "active-session.json"),
    });
    session.newProject();
    for (std::uint32_t n = 0; n < kLessonStrokes; ++n) {
        std::vector<StrokePoint> pts;
        pts.reserve(kLessonPoints);
        for (int i = 0; i < kLessonPoints; ++i)
            pts.push_back({ n * 1.2 + i / 240.0, 100.0 + i, 250.0 + i * 0.9, 0.5, 1.1, 0.3 });
        session.addStroke(Stroke::make(numbered(n), numbered(1u << 30), std::move(pts), ColourRole::neutral,
            InkStyle { "pen", 3, 1, std::nullopt }, StrokeOrigin::iPadApp, false, PhotoPane {}));
    }
    session.changeProject([](Project& p) {
        p.viewport.emplace();
        for (int i = 0; i < 36'000; ++i)
            p.viewport->push_back({ i * 0.1, std::nullopt, 1.0 + (i % 30) * 0.05, 0.5, 0.5 });
        p.duration = 3600;
    });

    std::vector<double> late;
    double begun = 0;
    QObject::connect(&session, &SessionState::elapsedChanged, [&] {
        if (!session.isRecording() || begun == 0)
            return;
        // Tick n is due at n × 0.1 s after the start.
        const double since = SessionClock::now() - begun;
        late.push_back(since - std::round(since * 10) / 10);
    });
    QTimer extraSaves;
    QObject::connect(&extraSaves, &QTimer::timeout, [&] { session.saveProject(); });
    session.startRecording();
    begun = SessionClock::now();
    extraSaves.start(500);
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    extraSaves.stop();
    auto stopping = session.stopRecording();
    if (stopping)
        bench::waitForEvents([&] { return stopping->isFinished(); }, -1, 20);
    if (late.empty()) {
        std::printf("tick lateness: no tick seen\n");
        return;
    }
    std::sort(late.begin(), late.end());
    const double p99 = late[std::min(late.size() - 1, static_cast<std::size_t>(late.size() * 0.99))];
    std::printf(
        "0.1 s tick during saves of a one-hour lesson: %zu ticks, lateness min %.2f ms, median %.2f ms, "
        "p99 %.2f ms, max %.2f ms (budget p99 20 ms: %s)\n",
        late.size(), late.front() * 1e3, late[late.size() / 2] * 1e3, p99 * 1e3, late.back() * 1e3,
        p99 <= 0.020 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int code = bench::runBenchmarks(argc, argv);
    tickLateness(20);
    return code;
}
