#include "render/video/RenderWarnings.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace glyphory {

void renderWarning(std::string_view message)
{
    std::string line;
    line.reserve(kRenderWarningPrefix.size() + message.size() + 1);
    line.append(kRenderWarningPrefix).append(message).push_back('\n');
    // A short write to a pipe is possible; finish the line rather than cut it.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere to warn; a warning never fails the render
        p += n;
        left -= size_t(n);
    }
}

} // namespace glyphory
