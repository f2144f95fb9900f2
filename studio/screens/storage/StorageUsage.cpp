/*
 * Builds the storage sheet's usage line from a tree walk and a free-space query. storageUsageText
 * first asks whether the drive is there, then has folderUsageBytes sum the folder, and passes both
 * byte counts through decimalSizeText. An error thrown by the walk is turned into the returned
 * text, while a raised stop flag just shortens the sum.
 */
#include "studio/screens/storage/StorageUsage.h"

#include "core/storage/MacStoragePaths.h"
#include "core/support/Error.h"

#include <cstdio>
#include <system_error>

namespace glyphory {

namespace fs = std::filesystem;

// Picks the unit by size, then divides: 240,200,000 is not below 1e6 but is below 1e9, so it is
// divided by 1e6 and reads "240.2 MB". Negative input counts as 0.
std::string decimalSizeText(std::int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const double b = double(bytes);
    char buffer[48];
    if (b < 1e6)
        std::snprintf(buffer, sizeof buffer, "%.0f KB", b / 1e3);
    else if (b < 1e9)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", b / 1e6);
    else if (b < 1e12)
        std::snprintf(buffer, sizeof buffer, "%.2f GB", b / 1e9);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f TB", b / 1e12);
    return buffer;
}

std::int64_t folderUsageBytes(const fs::path& folder, const std::atomic<bool>* stop)
{
    std::int64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    // Captures ec by reference, so the message carries whatever error is current at the moment of
    // the call.
    const auto fail = [&](const fs::path& at) { throw Error(at.string() + ": " + ec.message()); };
    if (ec)
        fail(folder);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        // Relaxed order is enough because the flag guards no other data.
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (ec)
            fail(folder);
        // The entry's own kind: a link is counted as nothing and never followed.
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            fail(it->path());
        if (fs::is_regular_file(status)) {
            const auto size = it->file_size(ec);
            if (ec)
                fail(it->path());
            total += static_cast<std::int64_t>(size);
        }
    }
    // A failed increment(ec) turns the iterator into the end iterator and the loop finishes as if
    // complete; without this check a broken walk would pass for a full count.
    if (ec)
        fail(folder);
    return total;
}

std::string storageUsageText(
    const fs::path& folder, const Defaults& defaults, const MountTable& table, const std::atomic<bool>* stop)
{
    // Must come before the existence test, or a folder on an absent drive would read as one not
    // made yet, with 0 bytes used.
    if (!MacStoragePaths::isDriveConnected(folder, defaults, table))
        return "Drive not connected";
    std::int64_t used = 0;
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        try {
            used = folderUsageBytes(folder, stop);
        } catch (const std::exception& e) {
            return std::string("Cannot read folder: ") + e.what();
        }
    }
    fs::path existing = folder.lexically_normal();
    // Climbs to a folder that exists, since a missing path has no drive to ask about: for /a/b/c
    // with only /a present, the query uses /a. The other two conditions end the climb at the root
    // or at the top of a relative path.
    while (!fs::exists(existing, ec) && existing != existing.root_path() && existing.has_parent_path())
        existing = existing.parent_path();
    const auto free = table.availableBytes(existing);
    return decimalSizeText(used) + " used · " + (free ? decimalSizeText(*free) : std::string("Unknown"))
        + " free on drive";
}

} // namespace glyphory
