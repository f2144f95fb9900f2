/*
 * Checks that a drive has room before data is taken in, recognises errors that mean a full disk,
 * sweeps out old staging entries and logs slow work. The space check and its message both climb to
 * the nearest existing path first, since the destination may not exist yet. A drive that cannot be
 * measured or an entry that cannot be removed is passed over, not raised as an error.
 */
#include "core/storage/IntakeHousekeeping.h"

#include "core/storage/MacStoragePaths.h"
#include "core/support/AtomicFile.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcStorage, "app.glyphory.studio.storage")
Q_LOGGING_CATEGORY(lcTransferWork, "app.glyphory.studio.transfer")

namespace glyphory {

namespace fs = std::filesystem;

fs::path nearestExistingFolder(const fs::path& start)
{
    fs::path path = start;
    std::error_code ec;
    path = fs::absolute(path, ec).lexically_normal();
    // The climb ends at the root, where has_relative_path() is false. With only /a present, /a/b/c
    // becomes /a/b, then /a.
    while (!fs::exists(path, ec) && path.has_relative_path())
        path = path.parent_path();
    return path;
}

std::optional<std::string> ensureFreeSpace(
    std::int64_t bytes, const fs::path& at, const MountTable& table, const Defaults& defaults)
{
    const fs::path existing = nearestExistingFolder(at);
    const auto available = table.availableBytes(existing);
    if (!available) {
        qCCritical(lcStorage, "Free-space check unavailable at %s; continuing", existing.c_str());
        return std::nullopt;
    }
    // Saturating: a huge request from outside must not wrap round to "fits".
    const bool tooLarge = bytes > std::numeric_limits<std::int64_t>::max() - freeSpaceMargin;
    // tooLarge is tested first, so the sum is never formed when it would overflow. Having exactly
    // bytes + freeSpaceMargin available is enough.
    if (tooLarge || *available < bytes + freeSpaceMargin)
        return notEnoughSpaceMessage(existing, table, defaults);
    return std::nullopt;
}

std::string notEnoughSpaceMessage(const fs::path& at, const MountTable& table, const Defaults& defaults)
{
    auto name = table.volumeName(nearestExistingFolder(at));
    if (!name || name->empty())
        name = MacStoragePaths::lessonsFolder(defaults).string();
    return "Not enough space on " + *name + ". Leave 2 GB free.";
}

bool isOutOfSpace(const std::exception& error)
{
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_code& code = system->code();
        if (code == std::errc::no_space_on_device
            || (code.category() == std::system_category() && code.value() == ENOSPC))
            return true;
    }
    if (const auto* file = dynamic_cast<const FileError*>(&error); file && file->errnoValue() == ENOSPC)
        return true;
    // An error thrown with std::throw_with_nested carries its cause inside, so the search goes
    // inward level by level; the pointer overload answers false once nothing is nested.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error))
        return isOutOfSpace(nested->nested_ptr());
    return false;
}

bool isOutOfSpace(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isOutOfSpace(e);
    } catch (...) {
        return false;
    }
}

std::size_t sweepIncoming(const fs::path& lessonsFolder, const Clock& clock)
{
    const fs::path incoming = lessonsFolder / ".incoming";
    const double cutoff = clock.wallNow().unixSeconds() - staleStagingSeconds;
    std::size_t removed = 0;
    std::error_code ec;
    // A missing folder sets ec at once and gives 0; an error while listing ends the sweep with the
    // count so far.
    for (fs::directory_iterator it(incoming, ec), end; !ec && it != end; it.increment(ec)) {
        // The entry's own date: a link is judged (and removed) as a link, never followed.
        struct stat st { };
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        const double modified
            = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
        if (modified >= cutoff)
            continue;
        std::error_code rec;
        // Counts top-level entries, not the files inside them.
        if (fs::remove_all(it->path(), rec) != static_cast<std::uintmax_t>(-1) && !rec)
            ++removed;
    }
    return removed;
}

// startedAt must be an earlier uptime() reading of the same clock, in seconds. Work lasting
// exactly slowMainWorkMs is not logged.
void logSlowMainWork(std::string_view name, double startedAt, const Clock& clock)
{
    // Whole microseconds, so that 50 ms measured from two clock readings is not 50.000001.
    const double ms = std::round((clock.uptime() - startedAt) * 1e6) / 1e3;
    if (!std::isfinite(ms) || ms <= slowMainWorkMs)
        return;
    const std::string text(name);
    qCCritical(lcTransferWork, "Main work %s %f ms", text.c_str(), ms);
}

} // namespace glyphory
