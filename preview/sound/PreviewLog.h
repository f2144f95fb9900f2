#pragma once
// The preview's log: category "app.glyphory.studio.Preview", info level, one line a message.

#include <QLoggingCategory>

#include <string_view>

namespace glyphory::preview {

Q_DECLARE_LOGGING_CATEGORY(previewLog)

void logPreview(std::string_view line);

} // namespace glyphory::preview
