#pragma once
// What `glyphoryctl host` renders with: the renderer, the stateless file steps, the scratchpad
// copy and the thumbnail cache. Kept apart from Host.cpp so the command's wiring does not depend
// on which renderer this build has.

#include "core/desktop/DesktopServices.h"

namespace glyphory::ctl {

// A renderer of none when this build cannot render; the host then refuses tablet exports.
DesktopRendering hostRendering();

} // namespace glyphory::ctl
