// The host's screening rules without sockets: who makes way in the waiting room, what a first or
// later hello earns, what admission and refusal move, and who runs out of time.

#include "core/link/transport/WiFiHostScreening.h"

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

TEST(WiFiHostScreening, admissionAndRefusalReachTheConnectionWhoseHelloTheSessionSaw)
{
    const Uuid tablet = Uuid::random(), newcomer = Uuid::random();
    struct Case {
        const char* what;
        Uuid admitted;
        AdmissionFacts facts;
        AdmissionVerdict verdict;
    };
    const std::vector<Case> cases {
        { "live tablet", tablet, { std::nullopt, false, true, tablet }, AdmissionVerdict::admitLive },
        { "live but not connected", tablet, { std::nullopt, false, false, tablet }, AdmissionVerdict::none },
        { "stranger", newcomer, { std::nullopt, false, true, tablet }, AdmissionVerdict::none },
        { "candidate heard", newcomer, { newcomer, true, true, tablet }, AdmissionVerdict::promoteCandidate },
        // Its hello never reached the session, so the admission cannot be meant for it.
        { "candidate unheard", newcomer, { newcomer, false, true, tablet }, AdmissionVerdict::none },
        { "tablet while a candidate waits", tablet, { newcomer, true, true, tablet },
            AdmissionVerdict::admitLive },
    };
    for (const auto& c : cases)
        EXPECT_EQ(admission(c.admitted, c.facts), c.verdict) << c.what;

    EXPECT_EQ(refusalTarget(true, true, true), RefusalTarget::candidate);
    EXPECT_EQ(refusalTarget(true, false, true), RefusalTarget::live);
    EXPECT_EQ(refusalTarget(false, false, false), RefusalTarget::none);
    EXPECT_EQ(refusalTarget(true, false, false), RefusalTarget::none);

    EXPECT_TRUE(goesToCandidate(MessageType::hello, true, true));
    EXPECT_TRUE(goesToCandidate(MessageType::pairingRejected, true, true));
    EXPECT_FALSE(goesToCandidate(MessageType::heartbeat, true, true));
    EXPECT_FALSE(goesToCandidate(MessageType::hello, true, false));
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

} // namespace
} // namespace glyphory::test
