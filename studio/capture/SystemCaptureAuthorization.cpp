/*
 * Answers what this Linux session may capture by probing, without showing any prompt. Screen
 * capture and accessibility depend on whether the session is X11, which is read from the
 * environment; cameras and input devices are tested by opening their nodes under /dev and closing
 * them at once. Nothing is remembered, so each question sees the current permissions.
 */
#include "studio/capture/CaptureAuthorization.h"

#include <QFuture>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace glyphory {

namespace {

bool onX11()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // The Wayland signs are tested before DISPLAY, because a Wayland session commonly sets DISPLAY
    // too, for XWayland. Only a session with neither sign and a non-empty DISPLAY counts as X11.
    if (type && std::string_view(type) == "wayland")
        return false;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return false;
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Denied when some camera node refuses us and none opens; allowed otherwise (also with no
// camera at all: there is nothing to withhold, and the recorder says the camera is missing).
CaptureAuthorizationStatus cameraStatus()
{
    namespace fs = std::filesystem;
    bool refused = false;
    std::error_code ec;
    // With the error code given, an unreadable /dev yields no entries instead of throwing, and the
    // answer is then authorized.
    for (const auto& entry : fs::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0)
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return CaptureAuthorizationStatus::authorized;
        }
        // Other errors, such as a busy device, say nothing about permission and do not count as a
        // refusal.
        if (errno == EACCES || errno == EPERM)
            refused = true;
    }
    return refused ? CaptureAuthorizationStatus::denied : CaptureAuthorizationStatus::authorized;
}

} // namespace

CaptureAuthorizationStatus SystemCaptureAuthorization::status(CaptureKind kind) const
{
    if (kind == CaptureKind::microphone)
        return CaptureAuthorizationStatus::authorized;
    return cameraStatus();
}

QFuture<bool> SystemCaptureAuthorization::requestAccess(CaptureKind kind)
{
    // There is nobody to ask, so the future is already finished and holds the current status.
    return QtFuture::makeReadyFuture(status(kind) == CaptureAuthorizationStatus::authorized);
}

bool SystemCaptureAuthorization::screenCaptureAllowed() const
{
    return onX11();
}

bool SystemCaptureAuthorization::accessibilityTrusted() const
{
    return onX11();
}

CaptureAuthorization::ListenAccess SystemCaptureAuthorization::inputMonitoringAccess() const
{
    DIR* dir = ::opendir("/dev/input");
    // A folder that refuses us means denied; any other failure, such as a missing folder, leaves
    // the answer unknown.
    if (!dir)
        return errno == EACCES || errno == EPERM ? ListenAccess::denied : ListenAccess::unknown;
    bool refused = false;
    bool opened = false;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0)
            continue;
        const std::string path = std::string("/dev/input/") + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            // One readable event node is enough. Leaving the loop by break still passes through
            // closedir().
            opened = true;
            break;
        }
        if (errno == EACCES || errno == EPERM)
            refused = true;
    }
    ::closedir(dir);
    if (opened)
        return ListenAccess::granted;
    return refused ? ListenAccess::denied : ListenAccess::unknown;
}

} // namespace glyphory
