#pragma once
// What `glyphoryctl host` needs to run the tablet's export requests: a renderer and the
// stateless file steps. Kept apart from Host.cpp so the command's wiring does not depend on
// which renderer this build has.

#include "core/exportservice/ExportFileSteps.h"
#include "core/library/LessonRendering.h"

#include <memory>
#include <optional>

namespace glyphory::ctl {

struct HostExportParts {
    std::shared_ptr<LessonRendering> renderer;
    ExportFileSteps files;
};

// None when this build cannot render tablet exports; the host then refuses them.
std::optional<HostExportParts> hostExportParts();

} // namespace glyphory::ctl
