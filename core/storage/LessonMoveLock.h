#pragma once
// Keeps a lesson move and the work on the library of other processes apart. Every process that
// works on a lessons folder shares one lock file in it: a move holds the file's lock exclusively
// for its whole run, a process that renders or receives into the library holds it shared while
// it does. So a move cannot start while another process is busy with the same library, and a
// process sees a move of another one as "lessons are moving".
//
// Locks are flock(2) locks on an open file: they belong to the descriptor, so two holders in one
// process exclude each other like two processes do, and they go away with the process.
// Any thread may call.

#include <filesystem>
#include <optional>

namespace glyphory {

class LessonMoveLock final {
public:
    // The lock file's name inside the lessons folder (hidden, so scans and moves skip it).
    static constexpr const char* fileName = ".glyphory-move.lock";

    // The exclusive hold of a move, or none while any other holder (shared or exclusive) has it.
    // A folder that cannot hold the lock file gives a hold without a lock: the move's own checks
    // then report the folder.
    static std::optional<LessonMoveLock> forMove(const std::filesystem::path& lessonsFolder);
    // A shared hold of busy work, or none while a move holds the folder.
    static std::optional<LessonMoveLock> forWork(const std::filesystem::path& lessonsFolder);
    // Whether a move (of any process) holds the folder now.
    static bool moveRunning(const std::filesystem::path& lessonsFolder);

    LessonMoveLock(LessonMoveLock&& other) noexcept;
    LessonMoveLock& operator=(LessonMoveLock&& other) noexcept;
    LessonMoveLock(const LessonMoveLock&) = delete;
    LessonMoveLock& operator=(const LessonMoveLock&) = delete;
    ~LessonMoveLock();

private:
    explicit LessonMoveLock(int fd)
        : m_fd(fd)
    { }
    static std::optional<LessonMoveLock> take(const std::filesystem::path& folder, bool exclusive);
    int m_fd = -1;
};

} // namespace glyphory
