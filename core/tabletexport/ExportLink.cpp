/*
 * Adapts the link session to the interface the export service uses, mostly by passing calls
 * straight to LinkManager. The pairing-code callback is the part kept here: a signal connection
 * made in the constructor calls it, and the destructor cuts that connection.
 */
#include "core/tabletexport/ExportLink.h"

#include "core/link/session/LinkManager.h"

namespace glyphory {

LinkManagerExportLink::LinkManagerExportLink(LinkManager& link)
    : m_link(link)
{
    // The connection's context is the link, so Qt would keep it after this adapter is gone, with a
    // dangling `this` in the lambda; hence the stored handle and the explicit disconnect.
    m_connection = QObject::connect(&m_link, &LinkManager::pairingCodeChanged, &m_link, [this] {
        if (m_codeChanged)
            m_codeChanged();
    });
}

LinkManagerExportLink::~LinkManagerExportLink()
{
    QObject::disconnect(m_connection);
}

void LinkManagerExportLink::sendProgress(const MacExportProgressPayload& payload)
{
    m_link.send(MessageType::macExportProgress, payload);
}

void LinkManagerExportLink::sendFailed(const MacExportFailedPayload& payload)
{
    m_link.send(MessageType::macExportFailed, payload);
}

LinkState LinkManagerExportLink::state() const
{
    return m_link.state();
}

std::optional<Uuid> LinkManagerExportLink::lastPeerInstanceID() const
{
    return m_link.lastPeerInstanceID();
}

void LinkManagerExportLink::restart()
{
    m_link.stop();
    m_link.start();
}

void LinkManagerExportLink::setAcceptsPeer(std::function<bool(const HelloPayload&)> accepts)
{
    m_link.setAcceptsPeer(std::move(accepts));
}

void LinkManagerExportLink::setOnPairingCodeChanged(std::function<void()> changed)
{
    m_codeChanged = std::move(changed);
}

LinkServices& LinkManagerExportLink::services()
{
    return m_link;
}

} // namespace glyphory
