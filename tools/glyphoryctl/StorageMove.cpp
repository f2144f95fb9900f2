// `glyphoryctl storage move --to DIR`: moves the lesson library as the application does, with the
// user's settings, printing the progress line at each step and the outcome's sentence.
// `storage move --abandon` ends an interrupted move where it stands, when nothing has left yet.

#include "tools/glyphoryctl/Command.h"

#include "core/storage/LessonMigration.h"
#include "core/storage/LessonMove.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <iostream>

namespace glyphory::ctl {

namespace {

// This tool runs no recording, export or library job of its own and has no lesson open.
class ToolSession final : public LessonMoveSession {
public:
    bool isBusy() const override { return false; }
    std::optional<Uuid> openProjectID() const override { return std::nullopt; }
    void saveOpenProjectBeforeMove() override { }
    void openLesson(const std::filesystem::path&) override { }
    void clearLastReceivedLesson() override { }
};

} // namespace

int storageMove(const Args& args)
{
    if (hasFlag(args, "--abandon")) {
        if (option(args, "--to"))
            throw UsageError { "--abandon takes no --to" };
        MacStorage storage(Defaults::standard(), MountTable::system());
        std::cout << LessonMove::abandonInterruptedMove(storage) << "\n";
        return 0;
    }
    const auto to = option(args, "--to");
    if (!to || to->empty())
        throw UsageError { "expected \"move --to DIR\"" };
    // The user's settings: this tool moves the library the application uses.
    MacStorage storage(Defaults::standard(), MountTable::system());
    ToolSession session;
    std::string printed;
    const auto show = [&] {
        const std::string line = migrationProgressText(
            { storage.completed(), storage.total(), storage.movedBytes(), storage.totalBytes() });
        if (line != printed) {
            printed = line;
            std::cout << line << std::endl;
        }
    };
    // Queued: one report sets the four counters one after the other; print once they all are.
    for (const auto changed : { &MacStorage::completedChanged, &MacStorage::totalChanged,
             &MacStorage::movedBytesChanged, &MacStorage::totalBytesChanged })
        QObject::connect(&storage, changed, &storage, show, Qt::QueuedConnection);
    QCoro::waitFor(LessonMove::moveLessons(storage, std::filesystem::path(*to), session, nullptr));
    QCoreApplication::processEvents();
    if (storage.error()) {
        std::cerr << "glyphoryctl: " << *storage.error() << "\n";
        return 1;
    }
    std::cout << storage.message().value_or("Nothing to move: that is the current lessons folder.") << "\n";
    return 0;
}

} // namespace glyphory::ctl
