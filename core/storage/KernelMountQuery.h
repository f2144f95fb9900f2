#pragma once
// The kernel's own answer for the one mount that holds a path (statmount, Linux 6.8 and later,
// with the file system's source since 6.11), so that a drive test need not read and scan the
// whole mount table. Any thread may call.

#include "core/storage/MountTable.h"

#include <optional>
#include <string>

namespace glyphory {

// The mount holding `resolvedPath` (absolute, links resolved; a missing tail is allowed), or
// none when the kernel cannot say, and the caller reads the table instead.
std::optional<MountEntry> kernelMountOf(const std::string& resolvedPath);

} // namespace glyphory
