#pragma once
// Small helpers the lesson intake and the exports lean on: the free-space guard and its
// message, the out-of-space test for file errors, the start-up sweep of stale upload staging,
// and the log line for slow main-thread work.
//
// Any thread may call them; they keep no state.

#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory {

// Bytes left free on a volume beyond what an upload is about to write.
inline constexpr std::int64_t freeSpaceMargin = 2'000'000'000;
// Staging folders whose own date is older than this are swept at start-up.
inline constexpr double staleStagingSeconds = 86'400;
// Main-thread work longer than this many milliseconds is logged.
inline constexpr double slowMainWorkMs = 50;

// `path` itself when it exists, else its nearest existing folder above (at worst "/").
std::filesystem::path nearestExistingFolder(const std::filesystem::path& path);

// None when the volume that holds `at` (measured on its nearest existing folder) has room for
// `bytes` plus freeSpaceMargin; otherwise notEnoughSpaceMessage for that folder. When the free
// space cannot be read the check logs that and lets the work go ahead.
std::optional<std::string> ensureFreeSpace(
    std::int64_t bytes, const std::filesystem::path& at, const MountTable& table, const Defaults& defaults);

// "Not enough space on <volume name>. Leave 2 GB free." — the lessons folder's path stands in
// for a volume without a name.
std::string notEnoughSpaceMessage(
    const std::filesystem::path& at, const MountTable& table, const Defaults& defaults);

// Whether a failure came from a full disk (ENOSPC), looking through nested causes.
bool isOutOfSpace(const std::exception& error);
bool isOutOfSpace(const std::exception_ptr& error);

// Removes each entry of ".incoming" in `lessonsFolder` whose own modification date lies more
// than staleStagingSeconds before the clock's now; entries without a readable date stay, and
// errors are ignored (a folder that cannot be listed counts as empty). Answers how many went.
std::size_t sweepIncoming(const std::filesystem::path& lessonsFolder, const Clock& clock);

// Logs "Main work <name> <ms> ms" at error level (category "app.glyphory.studio.transfer")
// when the work that began at uptime `startedAt` took more than slowMainWorkMs by the clock's
// now; a time that is not a number logs nothing.
void logSlowMainWork(std::string_view name, double startedAt, const Clock& clock);

} // namespace glyphory
