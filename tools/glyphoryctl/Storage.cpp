// Where lessons and exports live on this computer and whether their drive is there, as the
// application sees it (the user's settings and this process's mount table).

#include "tools/glyphoryctl/Command.h"

#include "core/storage/IntakeHousekeeping.h"
#include "core/storage/MacStoragePaths.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace glyphory::ctl {

// Stays outside the unnamed namespace below: in there it would declare a different function, local
// to this file, and the definition in StorageMove.cpp would not be reached.
int storageMove(const Args& args); // StorageMove.cpp

namespace {

// Answers status itself and hands the arguments on unchanged for move, because storageMove reads
// --to and --abandon from them again.
int storage(const Args& args)
{
    // Listing --to skips its folder too; otherwise "--to DIR move" would have DIR as its first
    // word.
    const auto rest = positional(args, { "--to" });
    if (!rest.empty() && rest[0] == "move")
        return storageMove(args);
    if (rest.size() != 1 || rest[0] != "status")
        throw UsageError { "expected \"status\"" };
    const auto lessons = MacStoragePaths::lessonsFolder(Defaults::standard());
    const auto exports = MacStoragePaths::exportsFolder(Defaults::standard());
    const auto roots = MacStoragePaths::lessonRoots(Defaults::standard());
    const bool lessonDrive
        = MacStoragePaths::isDriveConnected(lessons, Defaults::standard(), MountTable::system());
    const bool exportDrive
        = MacStoragePaths::isDriveConnected(exports, Defaults::standard(), MountTable::system());
    // The lessons folder may be absent while its drive is away, so the free space is asked at a
    // folder that exists, which both outputs name beside the figure.
    const auto measuredAt = nearestExistingFolder(lessons);
    const auto freeBytes = MountTable::system().availableBytes(measuredAt);

    if (hasFlag(args, "--json")) {
        nlohmann::json out;
        out["lessonsFolder"] = lessons.string();
        out["exportsFolder"] = exports.string();
        out["lessonRoots"] = nlohmann::json::array();
        for (const auto& r : roots)
            out["lessonRoots"].push_back(r.string());
        out["lessonDriveConnected"] = lessonDrive;
        out["exportDriveConnected"] = exportDrive;
        // An unknown amount leaves the key out of the JSON, where the text output says "unknown";
        // a script has to check for the key.
        if (freeBytes)
            out["freeBytes"] = *freeBytes;
        out["freeBytesMeasuredAt"] = measuredAt.string();
        // A path is bytes; one that is not UTF-8 is shown with replacement characters.
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    std::cout << "lessons folder: " << lessons.string() << "\n"
              << "exports folder: " << exports.string() << "\n";
    for (const auto& r : roots)
        std::cout << "lesson root: " << r.string() << "\n";
    std::cout << "lesson drive connected: " << (lessonDrive ? "yes" : "no") << "\n"
              << "export drive connected: " << (exportDrive ? "yes" : "no") << "\n"
              << "free bytes: " << (freeBytes ? std::to_string(*freeBytes) : std::string("unknown"))
              << " (at " << measuredAt.string() << ")\n";
    return 0;
}

// main checks options against this usage text alone, so it has to name those of storageMove as
// well.
GLYPHORY_CTL_COMMAND("storage", "status [--json] | move --to <folder> | move --abandon",
    "Show the lessons and exports folders, the lesson roots, whether their drives are connected and the "
    "free bytes at the lessons folder; or move the lessons to another folder, verified; or abandon an "
    "interrupted move whose lessons are all still in the lessons folder.",
    storage);

} // namespace
} // namespace glyphory::ctl
