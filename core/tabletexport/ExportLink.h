#pragma once
// What the export service needs of the link session: the two message kinds it sends, the
// state and the peer's instance (a delivery stops when either changes), a restart (a new
// pairing code ends the running session), the hello check it installs, and the windowed
// sending that streams a video. LinkManagerExportLink is the real link; tests give the
// in-process twin.
//
// Main thread only, like the link session.

#include "core/wire/HandshakePayloads.h"
#include "core/wire/LinkConstants.h"
#include "core/wire/LinkServices.h"
#include "core/wire/MacExportPayloads.h"

#include <QObject>

#include <functional>
#include <optional>

namespace glyphory {

class LinkManager;

class ExportLink {
public:
    virtual ~ExportLink() = default;

    // Sent whatever the state: a link that is down drops them.
    virtual void sendProgress(const MacExportProgressPayload& payload) = 0;
    virtual void sendFailed(const MacExportFailedPayload& payload) = 0;
    virtual LinkState state() const = 0;
    virtual std::optional<Uuid> lastPeerInstanceID() const = 0;
    // Stops the session and listens again.
    virtual void restart() = 0;
    // The check the session asks about every keyless hello.
    virtual void setAcceptsPeer(std::function<bool(const HelloPayload&)> accepts) = 0;
    // Told when the session itself drew a new pairing code.
    virtual void setOnPairingCodeChanged(std::function<void()> changed) = 0;
    virtual LinkServices& services() = 0;
};

class LinkManagerExportLink final : public ExportLink {
public:
    explicit LinkManagerExportLink(LinkManager& link);
    ~LinkManagerExportLink() override;

    void sendProgress(const MacExportProgressPayload& payload) override;
    void sendFailed(const MacExportFailedPayload& payload) override;
    LinkState state() const override;
    std::optional<Uuid> lastPeerInstanceID() const override;
    void restart() override;
    void setAcceptsPeer(std::function<bool(const HelloPayload&)> accepts) override;
    void setOnPairingCodeChanged(std::function<void()> changed) override;
    LinkServices& services() override;

private:
    LinkManager& m_link;
    std::function<void()> m_codeChanged;
    QMetaObject::Connection m_connection;
};

} // namespace glyphory
