#include "linkui/LinkDiagnosticsLink.h"

namespace glyphory {

LinkManagerDiagnostics::LinkManagerDiagnostics(LinkManager& link)
    : m_link(link)
{ }

LinkManagerDiagnostics::~LinkManagerDiagnostics()
{
    for (const auto& connection : m_connections)
        QObject::disconnect(connection);
}

void LinkManagerDiagnostics::setOnChange(std::function<void()> changed)
{
    for (const auto& connection : m_connections)
        QObject::disconnect(connection);
    m_connections.clear();
    if (!changed)
        return;
    // The active transport and the transport states have no signal of their own; they change
    // with the state, and the diagnostics' once-a-second refresh reads them as well.
    m_connections.push_back(QObject::connect(&m_link, &LinkManager::stateChanged, changed));
    m_connections.push_back(QObject::connect(&m_link, &LinkManager::peerNameChanged, changed));
}

} // namespace glyphory
