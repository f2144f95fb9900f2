/*
 * Puts the bytes in an AtomicOutputFile and commits last, so an exception from the copy step
 * leaves before the destination is replaced.
 */
#include "export/structured/SourceCopy.h"

#include "core/support/AtomicFile.h"
#include "core/support/FileCopy.h"

namespace glyphory {

// A bare file name has an empty parent path; the sweep then looks in the current folder.
void copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    // What a copy killed mid-write left behind.
    removeAtomicWriteLeftovers(
        destination.has_parent_path() ? destination.parent_path() : std::filesystem::path("."));
    AtomicOutputFile out(destination);
    copyFileInto(source, out.fd(), destination);
    out.commit();
}

} // namespace glyphory
