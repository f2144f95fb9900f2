/*
 * Turns a lesson on disk into the calls a tablet's upload would cause: a resume query with the
 * file list, chunks for each file, then a completion with the same list. Tests steer the worker
 * between calls through the clock, the mount table and `moving`, and read the outcome from
 * `events` and the lessons folder. The steps can also be called one at a time, so a test can
 * damage the staging between them.
 */
#pragma once
// The upload worker on the test's thread, against a lessons folder in a temporary folder, a
// hand-set mount table (free space) and a hand-moved clock; plus helpers that play the tablet.

#include "IntakeFixtures.h"

#include "core/intake/LessonReceiveWorker.h"
#include "core/support/Defaults.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <memory>

namespace glyphory::test {

// The worker is declared last so that it is destroyed first, while the events, clock and table it
// was given still exist. Its callback captures `this`, so a rig must stay where it was built.
struct IntakeRig {
    TempDir dir;
    std::filesystem::path lessons = dir / "Lessons";
    std::filesystem::path pad = dir / "pad";
    Defaults defaults { dir / "settings.ini" };
    FakeMountTable table;
    FakeClock clock;
    RecordingEvents events;
    bool moving = false;
    std::unique_ptr<LessonReceiveWorker> worker;

    IntakeRig()
    {
        std::filesystem::create_directories(lessons);
        std::filesystem::create_directories(pad);
        defaults.setMacLessonsFolder(lessons.string());
        table.mount(MountEntry { "/", "ext4", "8:1", "/dev/sda1" });
        // 2^50 bytes, far above the 64 GiB lesson limit, so free space stops an upload only where
        // a test lowers it.
        table.setAvailableBytes("/", std::int64_t(1) << 50);
        table.setVolumeName("/", "Studio Disk");
        restart();
    }
    // A fresh worker over the same folders (an application restart).
    void restart()
    {
        // Whatever the old worker held only in memory is gone after this, while files and settings
        // stay. `events` is not cleared, so a test that counts reports after a restart clears it
        // first.
        worker = std::make_unique<LessonReceiveWorker>(
            events, [this] { return moving; }, clock, defaults, table);
        worker->start();
    }
    std::filesystem::path staging(const Uuid& id) const { return lessons / ".incoming" / id.toString(); }

    static std::vector<LessonFileInfo> filesOf(const PadLesson& lesson)
    {
        // Sizes are read from the pad's bundle at each call, in path order.
        std::vector<LessonFileInfo> files;
        for (const auto& [path, content] : readTree(lesson.bundle))
            files.push_back({ path, static_cast<std::int64_t>(content.size()) });
        return files;
    }
    void query(const PadLesson& lesson) { worker->handleResumeQuery({ lesson.project.id, filesOf(lesson) }); }
    // Sends `path` of the lesson from `from` in chunks of `chunk` bytes.
    void send(const PadLesson& lesson, const std::string& path, std::int64_t from = 0,
        std::size_t chunk = 4096, std::optional<std::string> content = std::nullopt)
    {
        // `content` replaces the file's bytes and also sets the declared total, so a short copy is
        // announced as complete at its short length.
        const std::string bytes = content ? *content : readFile(lesson.bundle / path);
        std::int64_t offset = from;
        // With 10,000 bytes and the default chunk the sizes are 4096, 4096 and 1808. The loop runs
        // at least once, so an empty file still sends one empty chunk. `from` must not be past the
        // end, or `n` turns negative.
        do {
            const auto n = std::min<std::int64_t>(
                static_cast<std::int64_t>(chunk), std::int64_t(bytes.size()) - offset);
            worker->handleChunk({ lesson.project.id, lesson.project.name, path, offset,
                static_cast<std::int64_t>(bytes.size()),
                Bytes(bytes.begin() + offset, bytes.begin() + offset + n) });
            offset += n;
        } while (offset < static_cast<std::int64_t>(bytes.size()));
    }
    void sendAll(const PadLesson& lesson)
    {
        for (const auto& f : filesOf(lesson))
            send(lesson, f.path);
    }
    void complete(const PadLesson& lesson, const std::optional<std::string>& name = std::nullopt)
    {
        // `name` changes only the completion; the chunks before it carried the project's own name.
        worker->handleComplete({ lesson.project.id, name.value_or(lesson.project.name), filesOf(lesson) });
    }
    void upload(const PadLesson& lesson, const std::optional<std::string>& name = std::nullopt)
    {
        query(lesson);
        sendAll(lesson);
        complete(lesson, name);
    }
};

} // namespace glyphory::test
