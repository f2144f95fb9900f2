#pragma once
// The reason shown after "Couldn't make the Snipvale files: ", chosen by the file system's
// errno behind the failure. Pure; any thread.

#include <exception>
#include <string>

namespace glyphory {

// ENOSPC/EDQUOT, EROFS, EACCES/EPERM and ENOENT each have their own text; any other errno, and
// an error that carries none, gives "try again in a moment".
std::string exportFailureMessage(int errnoValue);

// The errno of a FileError, of an SPVExportError wrapping one, or of a std::system_error in the
// generic or system category; anything else reads as no errno.
std::string exportFailureMessage(const std::exception& error);

} // namespace glyphory
