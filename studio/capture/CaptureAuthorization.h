#pragma once
// What the system allows this program to capture, behind one interface so the recorders,
// the device list and the permission requests can be tested with any answer.

#include <QFuture>

namespace glyphory {

enum class CaptureKind { microphone, camera };

enum class CaptureAuthorizationStatus { notDetermined, restricted, denied, authorized };

class CaptureAuthorization {
public:
    virtual ~CaptureAuthorization() = default;

    // Any thread.
    virtual CaptureAuthorizationStatus status(CaptureKind kind) const = 0;
    // Asks the user (where the system has a prompt) and completes with the answer, on any thread.
    virtual QFuture<bool> requestAccess(CaptureKind kind) = 0;

    // The three desktop-wide permissions, read without asking anyone.
    virtual bool screenCaptureAllowed() const = 0;
    virtual bool accessibilityTrusted() const = 0;
    enum class ListenAccess { granted, denied, unknown };
    virtual ListenAccess inputMonitoringAccess() const = 0;
};

// This desktop's answers. The sound server grants every client the microphone. A camera is
// allowed when its device node opens and denied when opening is refused (EACCES, EPERM); the
// user decides that with the node's group, so there is never a question left to ask. Screen
// capture and accessibility are open to any X11 client and undecided on Wayland (a portal
// asks); input monitoring is whether /dev/input may be read.
class SystemCaptureAuthorization final : public CaptureAuthorization {
public:
    CaptureAuthorizationStatus status(CaptureKind kind) const override;
    QFuture<bool> requestAccess(CaptureKind kind) override;
    bool screenCaptureAllowed() const override;
    bool accessibilityTrusted() const override;
    ListenAccess inputMonitoringAccess() const override;
};

} // namespace glyphory
