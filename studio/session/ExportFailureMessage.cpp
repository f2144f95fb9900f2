/*
 * Maps a failure to advice for the user in two steps: the exception overload digs out an errno,
 * and the integer overload chooses the sentence for it.
 */
#include "studio/session/ExportFailureMessage.h"

#include "core/support/AtomicFile.h"
#include "export/structured/SPVExporter.h"

#include <cerrno>
#include <system_error>

namespace glyphory {

std::string exportFailureMessage(int errnoValue)
{
    switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
        return "there isn't enough space on the disk — free some space and try again";
    case EROFS:
        return "the disk can't be written to — pick another export folder and try again";
    case EACCES:
    case EPERM:
        return "GlyphoryStudio isn't allowed to write there — check the export folder and try again";
    case ENOENT:
        return "a needed file is missing — reopen the lesson and try again";
    default:
        return "try again in a moment";
    }
}

std::string exportFailureMessage(const std::exception& error)
{
    // Stays 0 when no errno is found; 0 matches no case, so the general advice results.
    int code = 0;
    if (const auto* exportError = dynamic_cast<const SPVExportError*>(&error)) {
        code = exportError->errnoValue();
    } else if (const auto* fileError = dynamic_cast<const FileError*>(&error)) {
        code = fileError->errnoValue();
    } else if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = systemError->code().category();
        // Only in these two categories is the value an errno. A library's own category could use 2
        // for something unrelated, and it would be read as ENOENT, a missing file.
        if (category == std::generic_category() || category == std::system_category())
            code = systemError->code().value();
    }
    return exportFailureMessage(code);
}

} // namespace glyphory
