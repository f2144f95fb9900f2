#pragma once
// The usage line of a folder in the storage sheet ("1.2 GB used · 310.5 GB free on drive"),
// its parts, and the sizes written in decimal units as the file manager writes them.
//
// Any thread: reads the file system, the settings and the mount table (all safe to call from
// any thread). Slow for big folders: never call it on the main thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace glyphory {

class Defaults;
class MountTable;

// "0 bytes", "1 byte", "532 bytes", "12 KB", "240.2 MB", "1.23 GB", "4.50 TB" (powers of 1000).
std::string decimalSizeText(std::int64_t bytes);

// Bytes of the regular files in `folder`'s tree (hidden ones included). A symbolic link counts
// 0 bytes and is not followed, nor is anything but a regular file counted. Throws Error
// ("<path>: <the system's reason>") when a part cannot be read. A set `stop` ends the walk
// early (the count is then partial).
std::int64_t folderUsageBytes(const std::filesystem::path& folder, const std::atomic<bool>* stop = nullptr);

// The line: "Drive not connected" when the folder's drive is gone; "Cannot read folder: …"
// when its size cannot be measured; otherwise the used bytes (0 for a folder not made yet),
// " used · ", the free bytes of the nearest existing folder above (or "Unknown"), " free on drive".
std::string storageUsageText(const std::filesystem::path& folder, const Defaults& defaults,
    const MountTable& table, const std::atomic<bool>* stop = nullptr);

} // namespace glyphory
