#include "tools/glyphoryctl/HostExport.h"

namespace glyphory::ctl {

// The renderer over the render driver and the exports-folder steps are not part of this build
// yet: the host says so for every export request instead of pretending to render.
std::optional<HostExportParts> hostExportParts() { return std::nullopt; }

} // namespace glyphory::ctl
