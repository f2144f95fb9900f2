#include "core/link/transport/WiFiHostScreening.h"

namespace glyphory::wifi {

std::optional<std::uint64_t> makeWay(std::span<const WaitingConnection> waiting, const std::string& address,
    std::size_t total, std::size_t perAddress)
{
    // One address may not fill the waiting room: its own oldest makes way first.
    std::size_t fromAddress = 0;
    std::optional<std::uint64_t> oldestOfAddress;
    for (const auto& w : waiting)
        if (w.address == address && fromAddress++ == 0)
            oldestOfAddress = w.id;
    if (fromAddress >= perAddress)
        return oldestOfAddress;
    if (!waiting.empty() && waiting.size() >= total)
        return waiting.front().id;
    return std::nullopt;
}

FirstHelloVerdict screenFirstHello(const LinkMessage& first, const std::optional<HelloPayload>& hello,
    const HelloAcceptance& acceptance, bool liveConnectionExists)
{
    if (first.type != MessageType::hello || !hello || hello->protocolVersion != 1)
        return FirstHelloVerdict::close;
    if (acceptance && !acceptance(*hello))
        return FirstHelloVerdict::refuse;
    // The live connection keeps the link until the session admits the newcomer, whether its
    // own handshake is done or still running: a hello never displaces it.
    return liveConnectionExists ? FirstHelloVerdict::holdAsCandidate : FirstHelloVerdict::goLive;
}

bool acceptsLaterHello(const std::optional<HelloPayload>& hello, const HelloAcceptance& acceptance)
{
    return hello && (!acceptance || acceptance(*hello));
}

AdmissionVerdict admission(const Uuid& peerID, const AdmissionFacts& facts)
{
    if (facts.liveConnected && facts.livePeer == peerID)
        return AdmissionVerdict::admitLive;
    return AdmissionVerdict::none;
}

// A live connection the session has not admitted makes way too: a peer that said hello and went
// quiet must not hold the link.
Expired expired(const ExpiryFacts& facts, double now, double deadline)
{
    Expired out;
    out.live = facts.liveConnectedAt && !facts.liveAdmitted && now - *facts.liveConnectedAt >= deadline;
    for (const auto& w : facts.waiting)
        if (now - w.openedAt >= deadline)
            out.connections.push_back(w.id);
    if (facts.candidate && now - facts.candidate->openedAt >= deadline)
        out.connections.push_back(facts.candidate->id);
    return out;
}

} // namespace glyphory::wifi
