#pragma once
// Capture access as the command line has it: the sound server grants the microphone and the
// synthetic camera needs nobody's leave, so every request is granted at once.

#include "studio/capture/CaptureAuthorization.h"

#include <QFuture>

namespace glyphory::ctl {

class ToolAuthorization final : public CaptureAuthorization {
public:
    CaptureAuthorizationStatus status(CaptureKind) const override
    {
        return CaptureAuthorizationStatus::authorized;
    }
    QFuture<bool> requestAccess(CaptureKind) override { return QtFuture::makeReadyFuture(true); }
    bool screenCaptureAllowed() const override { return false; }
    bool accessibilityTrusted() const override { return false; }
    ListenAccess inputMonitoringAccess() const override { return ListenAccess::unknown; }
};

} // namespace glyphory::ctl
