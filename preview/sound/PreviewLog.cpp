/*
 * Decodes each line as UTF-8 by its explicit length, needing no terminator, and logs it unquoted.
 */
#include "preview/sound/PreviewLog.h"

namespace glyphory::preview {

Q_LOGGING_CATEGORY(previewLog, "app.glyphory.studio.Preview")

void logPreview(std::string_view line)
{
    qCInfo(previewLog).noquote() << QString::fromUtf8(line.data(), qsizetype(line.size()));
}

} // namespace glyphory::preview
