// The host's screening rules without sockets: who makes way in the waiting room, what a first or
// later hello earns, what admission and refusal move, and who runs out of time; then the state
// machine that keeps those places, driven with plain connection ids and messages.

#include "core/link/transport/WiFiHostScreening.h"

#include "tests/core/transport/TransportTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace glyphory::test {
namespace {

using namespace wifi;

TEST(WiFiHostScreening, theWaitingRoomMakesWayByAddressFirstThenOldest)
{
    const std::vector<WaitingConnection> room { { 1, "10.0.0.1", 0 }, { 2, "10.0.0.2", 1 },
        { 3, "10.0.0.2", 2 }, { 4, "10.0.0.3", 3 } };
    struct Case {
        std::vector<WaitingConnection> waiting;
        std::string address;
        std::optional<std::uint64_t> loser;
    };
    const std::vector<Case> cases {
        { {}, "10.0.0.1", std::nullopt }, { { room[0] }, "10.0.0.1", std::nullopt }, // one of two per address
        { { room[0], room[1], room[2] }, "10.0.0.2", 2 }, // the address's own oldest, not the oldest of all
        { { room[0], room[1], room[2] }, "10.0.0.9", std::nullopt },
        { room, "10.0.0.9", 1 }, // full: the oldest of all
        { room, "10.0.0.2", 2 }, // full and the address has its share: still its own oldest
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeWay(c.waiting, c.address, 4, 2), c.loser) << c.address << " with " << c.waiting.size();
}

TEST(WiFiHostScreening, aFirstFrameMustBeAnAcceptedVersionOneHello)
{
    LinkMessage helloFrame;
    helloFrame.type = MessageType::hello;
    LinkMessage otherFrame;
    otherFrame.type = MessageType::heartbeat;
    HelloPayload v1;
    HelloPayload v2;
    v2.protocolVersion = 2;
    const HelloAcceptance refuseAll = [](const HelloPayload&) { return false; };
    const HelloAcceptance acceptAll = [](const HelloPayload&) { return true; };

    struct Case {
        const char* what;
        const LinkMessage& frame;
        std::optional<HelloPayload> hello;
        HelloAcceptance acceptance;
        bool live;
        FirstHelloVerdict verdict;
    };
    const std::vector<Case> cases {
        { "not a hello", otherFrame, v1, {}, false, FirstHelloVerdict::close },
        { "unreadable hello", helloFrame, std::nullopt, acceptAll, false, FirstHelloVerdict::close },
        { "version 2", helloFrame, v2, acceptAll, false, FirstHelloVerdict::close },
        { "refused", helloFrame, v1, refuseAll, false, FirstHelloVerdict::refuse },
        { "refused while live", helloFrame, v1, refuseAll, true, FirstHelloVerdict::refuse },
        { "no test, nothing live", helloFrame, v1, {}, false, FirstHelloVerdict::goLive },
        { "accepted, nothing live", helloFrame, v1, acceptAll, false, FirstHelloVerdict::goLive },
        { "accepted while live", helloFrame, v1, acceptAll, true, FirstHelloVerdict::holdAsCandidate },
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenFirstHello(c.frame, c.hello, c.acceptance, c.live), c.verdict) << c.what;

    EXPECT_TRUE(acceptsLaterHello(v2, {})); // the version is checked on the first hello only
    EXPECT_FALSE(acceptsLaterHello(std::nullopt, {}));
    EXPECT_FALSE(acceptsLaterHello(v1, refuseAll));
}

TEST(WiFiHostScreening, admissionReachesOnlyTheLiveConnectionWhoseHelloTheSessionSaw)
{
    const Uuid tablet = Uuid::random(), newcomer = Uuid::random();
    struct Case {
        const char* what;
        Uuid admitted;
        AdmissionFacts facts;
        AdmissionVerdict verdict;
    };
    const std::vector<Case> cases {
        { "live tablet", tablet, { true, tablet }, AdmissionVerdict::admitLive },
        { "live but not connected", tablet, { false, tablet }, AdmissionVerdict::none },
        // A candidate is admitted by its connection, never by its hello's instance.
        { "stranger or candidate", newcomer, { true, tablet }, AdmissionVerdict::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ(admission(c.admitted, c.facts), c.verdict) << c.what;
}

TEST(WiFiHostScreening, onlyUnprovenConnectionsRunOutOfTime)
{
    ExpiryFacts facts;
    facts.liveConnectedAt = 0;
    facts.waiting = { { 1, "a", 0 }, { 2, "a", 5 } };
    facts.candidate = WaitingConnection { 3, "b", 1 };

    EXPECT_EQ(expired(facts, 9.9, 10), Expired {});
    EXPECT_EQ(expired(facts, 10, 10), (Expired { true, { 1 } }));
    EXPECT_EQ(expired(facts, 15, 10), (Expired { true, { 1, 2, 3 } }));
    facts.liveAdmitted = true;
    EXPECT_EQ(expired(facts, 15, 10), (Expired { false, { 1, 2, 3 } }));
    facts.liveConnectedAt.reset();
    facts.liveAdmitted = false;
    EXPECT_EQ(expired(facts, 11, 10), (Expired { false, { 1, 3 } }));
}

// ---- the state machine ----

using Kind = ScreeningAction::Kind;

// The actions as "kind:id" words, for whole-sequence comparisons.
std::vector<std::string> kinds(const ScreeningActions& actions)
{
    static const char* names[] = { "close", "refuse", "deliver", "", "holding", "goLive", "resume" };
    static const char* events[] = { "offer", "promoted", "gone" };
    std::vector<std::string> out;
    for (const auto& a : actions)
        out.push_back(std::string(a.kind == Kind::candidate ? events[static_cast<int>(a.event.kind)]
                                                            : names[static_cast<int>(a.kind)])
            + ":" + std::to_string(a.id));
    return out;
}

LinkMessage message(MessageType type, std::size_t bytes = 0)
{
    LinkMessage m;
    m.type = type;
    m.payload.assign(bytes, 0x5a);
    return m;
}

std::vector<LinkMessage> frames(std::initializer_list<LinkMessage> list)
{
    return std::vector<LinkMessage>(list);
}

using Words = std::vector<std::string>;

TEST(HostScreening, aNewcomerWaitsAsCandidateUntilTheLiveOneIsAdmittedThenTakesOverWhenAdmitted)
{
    HostScreening s;
    const Uuid tablet = Uuid::random(), newcomer = Uuid::random();
    EXPECT_TRUE(s.arrived(1, "10.0.0.1", 0).empty());
    EXPECT_EQ(
        kinds(s.frames(1, frames({ helloMessage(tablet) }), {}, 0)), (Words { "goLive:1", "deliver:1" }));
    EXPECT_EQ(s.liveId(), 1u);

    // The newcomer is held aside while the live one's handshake runs: nothing reaches the session.
    s.arrived(2, "10.0.0.2", 1);
    EXPECT_EQ(kinds(s.frames(2, frames({ helloMessage(newcomer), message(MessageType::ping) }), {}, 1)),
        (Words { "holding:2" }));
    EXPECT_EQ(s.candidateId(), 2u);

    // Only the peer whose hello the live connection carried is admitted by its instance.
    EXPECT_TRUE(s.admit(newcomer, true, {}).empty());
    EXPECT_FALSE(s.liveAdmitted());
    const auto admitted = s.admit(tablet, true, {});
    EXPECT_EQ(kinds(admitted), (Words { "offer:2", "offer:2" })); // its hello, then what it held
    EXPECT_EQ(admitted[0].event.message.type, MessageType::hello);
    EXPECT_EQ(admitted[1].event.message.type, MessageType::ping);
    EXPECT_TRUE(s.liveAdmitted());
    EXPECT_EQ(kinds(s.frames(2, frames({ message(MessageType::pong) }), {}, 2)), (Words { "offer:2" }));

    // The session admits it: it replaces the live connection and waits for the session's keys.
    EXPECT_TRUE(s.promoteCandidate(7, false, 3).empty());
    EXPECT_EQ(kinds(s.promoteCandidate(2, false, 3)), (Words { "promoted:2", "goLive:2" }));
    EXPECT_EQ(s.liveId(), 2u);
    EXPECT_FALSE(s.candidateId());
    EXPECT_FALSE(s.liveAdmitted());
    EXPECT_TRUE(s.awaitingKeys());
    EXPECT_FALSE(s.letsOut(MessageType::heartbeat));
    EXPECT_TRUE(s.letsOut(MessageType::hello));
    EXPECT_FALSE(s.awaitingKeys());
}

TEST(HostScreening, aCandidateNobodyHeardTakesOverWhenTheLiveOneDropsWithItsHelloAndHeldMessages)
{
    HostScreening s;
    s.arrived(1, "a", 0);
    s.frames(1, frames({ helloMessage(Uuid::random()) }), {}, 0);
    s.arrived(2, "b", 0);
    s.frames(2, frames({ helloMessage(Uuid::random()), message(MessageType::ping) }), {}, 0);
    // A newer candidate pushes the older one out with an answer.
    s.arrived(3, "c", 0);
    EXPECT_EQ(kinds(s.frames(3, frames({ helloMessage(Uuid::random()), message(MessageType::ping) }), {}, 0)),
        (Words { "refuse:2", "holding:3" }));

    EXPECT_TRUE(s.forget(1).empty());
    EXPECT_FALSE(s.liveId());
    const auto took = s.promoteCandidate(std::nullopt, true, 5);
    EXPECT_EQ(kinds(took), (Words { "goLive:3", "deliver:3", "deliver:3" }));
    EXPECT_EQ(took[1].message.type, MessageType::hello);
    EXPECT_FALSE(s.awaitingKeys()); // the session never began anything with it apart
}

TEST(HostScreening, whatAPeerNotYetAdmittedMayHandUpIsBounded)
{
    HostScreening s({ .heldMessages = 2, .heldBytes = 1000 });
    s.arrived(1, "a", 0);
    // The hello counts: one more goes up, the rest wait until admission.
    EXPECT_EQ(kinds(s.frames(1,
                  frames({ helloMessage(Uuid::random()), message(MessageType::ping),
                      message(MessageType::ping), message(MessageType::ping) }),
                  {}, 0)),
        (Words { "goLive:1", "deliver:1", "deliver:1" }));
    EXPECT_TRUE(s.holdsBack(1));
    EXPECT_TRUE(s.frames(1, frames({ message(MessageType::ping) }), {}, 0).empty());
    const Uuid peer = Uuid::random();
    s.liveHello(peer);
    EXPECT_EQ(kinds(s.admit(peer, true, {})), (Words { "deliver:1", "deliver:1", "deliver:1", "resume:1" }));
    EXPECT_FALSE(s.holdsBack(1));

    // A candidate that holds more than the bounds is closed; one the session hears is closed
    // and forgotten by it.
    struct Case {
        const char* what;
        std::vector<LinkMessage> later;
        Words actions;
    };
    const std::vector<Case> cases {
        { "too many", { message(MessageType::ping), message(MessageType::ping), message(MessageType::ping) },
            { "offer:2", "gone:2", "close:2" } },
        { "too large", { message(MessageType::ping, 1001) }, { "gone:2", "close:2" } },
    };
    for (const auto& c : cases) {
        HostScreening h({ .heldMessages = 2, .heldBytes = 1000 });
        h.arrived(1, "a", 0);
        const Uuid live = Uuid::random();
        h.frames(1, frames({ helloMessage(live) }), {}, 0);
        h.admit(live, true, {});
        h.arrived(2, "b", 0);
        EXPECT_EQ(kinds(h.frames(2, frames({ helloMessage(Uuid::random()) }), {}, 0)),
            (Words { "holding:2", "offer:2" }))
            << c.what;
        EXPECT_EQ(kinds(h.frames(2, c.later, {}, 0)), c.actions) << c.what;
        EXPECT_FALSE(h.candidateId()) << c.what;
    }
}

TEST(HostScreening, refusedHellosAndLateConnectionsLeaveTheirPlaces)
{
    const HelloAcceptance onlyKnown
        = [](const HelloPayload& hello) { return hello.deviceName != "stranger"; };
    LinkMessage stranger = helloMessage(Uuid::random());
    {
        HelloPayload body
            = json::decode<HelloPayload>(std::string(stranger.payload.begin(), stranger.payload.end()));
        body.deviceName = "stranger";
        const std::string text = json::encodeCompact(body);
        stranger.payload.assign(text.begin(), text.end());
    }

    HostScreening s;
    s.arrived(1, "a", 0);
    s.frames(1, frames({ helloMessage(Uuid::random()) }), onlyKnown, 0);
    // A later hello the session's test refuses closes the live connection with an answer.
    const auto refused = s.frames(1, frames({ stranger }), onlyKnown, 1);
    EXPECT_EQ(kinds(refused), (Words { "refuse:1" }));
    ASSERT_TRUE(refused[0].hello);
    EXPECT_EQ(refused[0].hello->deviceName, "stranger");
    EXPECT_FALSE(s.liveId());

    // Out of time: a live one never admitted, waiting ones silently, the candidate with an answer.
    s.arrived(2, "a", 2);
    s.frames(2, frames({ helloMessage(Uuid::random()) }), {}, 2);
    s.arrived(3, "b", 3);
    s.frames(3, frames({ helloMessage(Uuid::random()) }), {}, 3);
    s.arrived(4, "c", 4);
    EXPECT_FALSE(s.liveExpired(11.9));
    EXPECT_TRUE(s.expireWaiting(12.9).empty());
    EXPECT_TRUE(s.liveExpired(12));
    s.forget(2);
    EXPECT_EQ(kinds(s.expireWaiting(14)), (Words { "close:4", "refuse:3" }));
    EXPECT_TRUE(s.waiting().empty());
    EXPECT_FALSE(s.candidateId());
}

} // namespace
} // namespace glyphory::test
