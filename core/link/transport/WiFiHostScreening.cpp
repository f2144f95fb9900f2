#include "core/link/transport/WiFiHostScreening.h"

#include <algorithm>
#include <string_view>

namespace glyphory::wifi {

std::optional<HelloPayload> decodeHello(const LinkMessage& message)
{
    try {
        const std::string_view text(
            reinterpret_cast<const char*>(message.payload.data()), message.payload.size());
        return json::decode<HelloPayload>(text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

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

using Kind = ScreeningAction::Kind;

namespace {
ScreeningAction event(CandidateEvent e)
{
    const std::uint64_t id = e.connection;
    return { Kind::candidate, id, {}, {}, std::move(e) };
}
} // namespace

ScreeningActions HostScreening::arrived(std::uint64_t id, const std::string& address, double now)
{
    ScreeningActions out;
    if (const auto loser = makeWay(m_waiting, address, m_limits.waiting, m_limits.waitingPerAddress)) {
        std::erase_if(m_waiting, [&](const WaitingConnection& w) { return w.id == *loser; });
        out.push_back({ Kind::close, *loser });
    }
    m_waiting.push_back({ id, address, now });
    return out;
}

ScreeningActions HostScreening::frames(
    std::uint64_t id, std::vector<LinkMessage> messages, const HelloAcceptance& acceptance, double now)
{
    if (m_live && m_live->id == id) {
        for (auto& message : messages)
            m_live->backlog.push_back(std::move(message));
        return deliverLive(acceptance);
    }
    if (m_candidate && m_candidate->id == id)
        return candidateFrames(std::move(messages), acceptance);
    if (std::ranges::any_of(m_waiting, [id](const WaitingConnection& w) { return w.id == id; }))
        return firstFrames(id, std::move(messages), acceptance, now);
    return {};
}

ScreeningActions HostScreening::firstFrames(
    std::uint64_t id, std::vector<LinkMessage> messages, const HelloAcceptance& acceptance, double now)
{
    ScreeningActions out;
    if (messages.empty())
        return out;
    const auto it = std::ranges::find_if(m_waiting, [id](const WaitingConnection& w) { return w.id == id; });
    const WaitingConnection self = *it;
    m_waiting.erase(it);
    const std::optional<HelloPayload> hello
        = messages.front().type == MessageType::hello ? decodeHello(messages.front()) : std::nullopt;
    switch (screenFirstHello(messages.front(), hello, acceptance, m_live.has_value())) {
    case FirstHelloVerdict::close:
        out.push_back({ Kind::close, id });
        return out;
    case FirstHelloVerdict::refuse:
        out.push_back({ Kind::refuse, id, {}, hello });
        return out;
    case FirstHelloVerdict::holdAsCandidate:
        // One candidate at a time: the one before it is answered, not left to time out.
        if (m_candidate)
            dropCandidate(out, Kind::refuse);
        m_candidate = Candidate { self, hello->instanceID, messages.front() };
        out.push_back({ Kind::holding, id });
        for (std::size_t i = 1; i < messages.size(); ++i)
            if (!hold(std::move(messages[i]), out))
                return out;
        offerCandidate(out);
        return out;
    case FirstHelloVerdict::goLive:
        break;
    }
    becomeLive(id, hello->instanceID, now, out);
    ++m_live->unadmitted;
    m_live->unadmittedBytes += messages.front().payload.size();
    out.push_back({ Kind::deliver, id, std::move(messages.front()) });
    // What came with the hello counts against the bounds of a peer not yet admitted.
    for (std::size_t i = 1; i < messages.size(); ++i)
        m_live->backlog.push_back(std::move(messages[i]));
    auto rest = deliverLive(acceptance);
    out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return out;
}

ScreeningActions HostScreening::candidateFrames(
    std::vector<LinkMessage> messages, const HelloAcceptance& acceptance)
{
    ScreeningActions out;
    for (auto& message : messages) {
        if (message.type == MessageType::hello) {
            auto hello = decodeHello(message);
            if (!acceptsLaterHello(hello, acceptance)) {
                dropCandidate(out, Kind::refuse, std::move(hello));
                return out;
            }
            m_candidate->helloPeer = hello->instanceID;
            m_candidate->lastHello = message;
        }
        if (m_candidate->offered) {
            if (!forward(std::move(message), out))
                return out;
        } else if (message.type != MessageType::hello && !hold(std::move(message), out)) {
            return out;
        }
    }
    return out;
}

// Hands the live connection's decoded messages up in order. A peer the session has not admitted
// gets no more of our memory than the held-aside bounds: past them the rest waits here (and in
// the socket, where TCP holds the sender back) until it is admitted or its time runs out.
ScreeningActions HostScreening::deliverLive(const HelloAcceptance& acceptance)
{
    ScreeningActions out;
    Live& live = *m_live;
    while (!live.backlog.empty()) {
        const bool unadmitted = !live.admitted;
        if (unadmitted
            && (live.unadmitted >= m_limits.heldMessages || live.unadmittedBytes >= m_limits.heldBytes)) {
            live.paused = true;
            return out;
        }
        LinkMessage message = std::move(live.backlog.front());
        live.backlog.pop_front();
        if (unadmitted) {
            ++live.unadmitted;
            live.unadmittedBytes += message.payload.size();
        }
        if (message.type == MessageType::hello) {
            auto hello = decodeHello(message);
            if (!acceptsLaterHello(hello, acceptance)) {
                out.push_back({ Kind::refuse, live.id, {}, std::move(hello) });
                m_live.reset();
                m_awaitingKeys = false;
                return out;
            }
            live.peer = hello->instanceID;
        }
        out.push_back({ Kind::deliver, live.id, std::move(message) });
    }
    return out;
}

bool HostScreening::hold(LinkMessage message, ScreeningActions& out)
{
    m_candidate->heldBytes += message.payload.size();
    m_candidate->held.push_back(std::move(message));
    if (m_candidate->held.size() > m_limits.heldMessages || m_candidate->heldBytes > m_limits.heldBytes) {
        dropCandidate(out, Kind::close);
        return false;
    }
    return true;
}

// Hands a message of the offered candidate to the session; false when it went past the bounds of
// what an unadmitted peer may hand up (it is closed then).
bool HostScreening::forward(LinkMessage message, ScreeningActions& out)
{
    ++m_candidate->forwarded;
    m_candidate->forwardedBytes += message.payload.size();
    if (m_candidate->forwarded > m_limits.heldMessages || m_candidate->forwardedBytes > m_limits.heldBytes) {
        dropCandidate(out, Kind::close);
        return false;
    }
    out.push_back(event({ CandidateEvent::Kind::message, m_candidate->id, std::move(message) }));
    return true;
}

// The candidate reaches the session only while the live connection is admitted: during the live
// one's handshake the session's handshake state belongs to it alone. From then on the session
// hears the candidate's messages as they come: its last hello, what it held, and the rest.
void HostScreening::offerCandidate(ScreeningActions& out)
{
    if (!m_candidate || !m_candidate->lastHello || m_candidate->offered || !liveAdmitted())
        return;
    m_candidate->offered = true;
    m_candidate->forwarded = m_candidate->forwardedBytes = 0;
    std::vector<LinkMessage> held = std::exchange(m_candidate->held, {});
    m_candidate->heldBytes = 0;
    if (!forward(*m_candidate->lastHello, out))
        return;
    for (auto& message : held)
        if (!forward(std::move(message), out))
            return;
}

// The candidate leaves any way but promotion: the session forgets what it began with it.
void HostScreening::dropCandidate(ScreeningActions& out, Kind how, std::optional<HelloPayload> hello)
{
    const std::uint64_t id = m_candidate->id;
    if (m_candidate->offered)
        out.push_back(event({ CandidateEvent::Kind::gone, id }));
    m_candidate.reset();
    out.push_back({ how, id, {}, std::move(hello) });
}

void HostScreening::becomeLive(std::uint64_t id, const Uuid& peer, double now, ScreeningActions& out)
{
    m_live = Live { id, now, peer };
    m_awaitingKeys = false;
    out.push_back({ Kind::goLive, id });
}

ScreeningActions HostScreening::forget(std::uint64_t id)
{
    ScreeningActions out;
    std::erase_if(m_waiting, [id](const WaitingConnection& w) { return w.id == id; });
    if (m_candidate && m_candidate->id == id) {
        if (m_candidate->offered)
            out.push_back(event({ CandidateEvent::Kind::gone, id }));
        m_candidate.reset();
    }
    if (m_live && m_live->id == id) {
        m_live.reset();
        m_awaitingKeys = false;
    }
    return out;
}

ScreeningActions HostScreening::admit(const Uuid& peerID, bool connected, const HelloAcceptance& acceptance)
{
    ScreeningActions out;
    if (admission(peerID, { connected && m_live, m_live ? m_live->peer : Uuid {} })
        != AdmissionVerdict::admitLive)
        return out;
    m_live->admitted = true;
    m_awaitingKeys = false;
    offerCandidate(out);
    if (m_live->paused) {
        m_live->paused = false;
        const std::uint64_t id = m_live->id;
        auto rest = deliverLive(acceptance);
        out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        if (m_live && m_live->id == id)
            out.push_back({ Kind::resume, id });
    }
    return out;
}

// The candidate replaces the live connection. The session learns it in order with everything
// else the transport reports; a candidate it never heard has its hello (and what it held) handed
// up as the new live connection's, so the session answers it there.
ScreeningActions HostScreening::promoteCandidate(std::optional<std::uint64_t> id, bool afterDrop, double now)
{
    ScreeningActions out;
    if (!m_candidate || (id && m_candidate->id != *id))
        return out;
    Candidate candidate = std::move(*m_candidate);
    m_candidate.reset();
    if (candidate.offered)
        out.push_back(event({ CandidateEvent::Kind::promoted, candidate.id, {}, afterDrop }));
    becomeLive(candidate.id, candidate.helloPeer, now, out);
    // The session began with it apart, under keys the frame filter does not hold yet.
    m_awaitingKeys = candidate.offered;
    if (!candidate.offered && candidate.lastHello)
        out.push_back({ Kind::deliver, candidate.id, std::move(*candidate.lastHello) });
    for (auto& message : candidate.held)
        out.push_back({ Kind::deliver, candidate.id, std::move(message) });
    return out;
}

bool HostScreening::liveExpired(double now) const
{
    ExpiryFacts facts;
    if (m_live)
        facts.liveConnectedAt = m_live->openedAt;
    facts.liveAdmitted = liveAdmitted();
    return expired(facts, now, m_limits.deadline).live;
}

// A candidate said hello and is owed an answer; the waiting ones never did.
ScreeningActions HostScreening::expireWaiting(double now)
{
    ExpiryFacts facts;
    facts.waiting = m_waiting;
    if (m_candidate)
        facts.candidate = static_cast<const WaitingConnection&>(*m_candidate);
    ScreeningActions out;
    for (const std::uint64_t id : expired(facts, now, m_limits.deadline).connections) {
        if (m_candidate && m_candidate->id == id) {
            dropCandidate(out, Kind::refuse);
        } else {
            std::erase_if(m_waiting, [id](const WaitingConnection& w) { return w.id == id; });
            out.push_back({ Kind::close, id });
        }
    }
    return out;
}

void HostScreening::liveOpened(std::uint64_t id, double now)
{
    m_live = Live { id, now };
    m_awaitingKeys = false;
}

void HostScreening::liveHello(const Uuid& peer)
{
    if (m_live)
        m_live->peer = peer;
}

bool HostScreening::letsOut(MessageType type)
{
    if (!isUnsequenced(type) && !liveAdmitted())
        return false;
    if (m_awaitingKeys) {
        if (type != MessageType::hello && type != MessageType::pairingRejected)
            return false;
        m_awaitingKeys = false;
    }
    return true;
}

} // namespace glyphory::wifi
