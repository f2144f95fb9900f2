#pragma once
// Generated lessons for the move tests, and a tree's contents by hash to compare with.
#include "core/support/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace glyphory::test {

// A loadable lesson `name`.glyphory in `parent` with a small media file and one of `bigBytes`
// random bytes ("media/z.bin"); answers its project id.
Uuid makeMoveLesson(const std::filesystem::path& parent, const std::string& name, std::int64_t bigBytes);

// relative path → "size:sha256" of every file under `root` ("" for a single file).
std::map<std::string, std::string> treeDigest(const std::filesystem::path& root);

// `rsync -a --checksum --delete --dry-run --itemize-changes FROM/ TO/` output (what would
// change), hidden move temporaries left by an unplugged drive and the dates of the roots and
// the exports folder aside.
std::string rsyncDifferences(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace glyphory::test
