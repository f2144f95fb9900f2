// The session's handshake records: what a new handshake, a keyless peer, a proof and a dropped
// connection leave behind, and the pause that follows repeated wrong codes.

#include "core/link/session/LinkHandshakeState.h"
#include "core/link/session/PairingAttempts.h"
#include "tests/core/link/RecordingTransport.h"

#include "testing/ManualClock.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

// Every call draws a new random instance ID but keeps the same identity key, so two hellos made
// with equal nonces still differ in that field.
HelloPayload keyed(Bytes nonce, const std::string& name = "Pad")
{
    HelloPayload hello;
    hello.deviceName = name;
    hello.instanceID = Uuid::random();
    hello.identityKey = Bytes(32, 7);
    hello.nonce = std::move(nonce);
    return hello;
}

TEST(LinkHandshakeState, AHandshakeRunsUntilItsCipherIsInstalledAndItsNoncesAreSpent)
{
    LinkHandshakeState state;
    test::RecordingTransport transport;
    const HelloPayload first = keyed(Bytes(32, 1));
    state.begin(transport, first);
    const Bytes ours = state.ensureNonce(transport.kind());
    EXPECT_EQ(state.ensureNonce(transport.kind()), ours) << "one nonce per handshake";
    // The instance ID differs from the first hello's, so it is the peer's nonce that decides
    // whether a hello belongs to the running handshake.
    EXPECT_TRUE(state.continues(transport.kind(), keyed(Bytes(32, 1))));
    EXPECT_FALSE(state.continues(transport.kind(), keyed(Bytes(32, 2))));

    // A second handshake draws a fresh nonce of ours.
    state.begin(transport, keyed(Bytes(32, 2)));
    // Beginning again discards our old nonce at once; a new one exists only after ensureNonce is
    // called.
    EXPECT_EQ(state.nonce(transport.kind()), nullptr);
    EXPECT_NE(state.ensureNonce(transport.kind()), ours);

    // Installed: nothing continues it, and the peer waits for its first sealed frame.
    state.awaitProof(transport, { first, *first.identityKey, "ipad:key" });
    EXPECT_EQ(state.nonce(transport.kind()), nullptr);
    EXPECT_FALSE(state.continues(transport.kind(), keyed(Bytes(32, 2))));
    EXPECT_TRUE(state.awaitingProof(transport));
    EXPECT_FALSE(state.sealed(transport));
    // The first proof hands over the stored record and marks the transport sealed. The record is
    // then gone, so a second call returns nothing.
    const auto proven = state.proven(transport);
    ASSERT_TRUE(proven);
    EXPECT_EQ(proven->account, "ipad:key");
    EXPECT_TRUE(state.sealed(transport));
    EXPECT_FALSE(state.proven(transport)) << "a proof counts once";
}

TEST(LinkHandshakeState, NothingWaitingForAProofOutlivesANewHandshakeAKeylessPeerOrADrop)
{
    test::RecordingTransport transport;
    const HelloPayload waiting = keyed(Bytes(32, 1));
    // Each case is one way for a wait to end, given as a lambda without captures so that it
    // converts to a plain function pointer.
    struct Case {
        const char* name;
        void (*end)(LinkHandshakeState&, const StrokeTransport&);
    };
    const Case cases[] = {
        { "new handshake",
            [](LinkHandshakeState& s, const StrokeTransport& t) { s.begin(t, keyed(Bytes(32, 9))); } },
        { "keyless peer", [](LinkHandshakeState& s, const StrokeTransport& t) { s.keyless(t); } },
        { "frame rejected", [](LinkHandshakeState& s, const StrokeTransport& t) { s.rejected(t); } },
        { "dropped", [](LinkHandshakeState& s, const StrokeTransport& t) { s.disconnected(t, t.kind()); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHandshakeState state;
        state.awaitProof(transport, { waiting, *waiting.identityKey, "ipad:key" });
        c.end(state, transport);
        EXPECT_FALSE(state.awaitingProof(transport));
        EXPECT_FALSE(state.proven(transport));
        // Asked after proven on purpose: a proof that finds no record must not mark the transport
        // sealed either.
        EXPECT_FALSE(state.sealed(transport));
    }

    // Admission lasts while the connection does.
    LinkHandshakeState state;
    // Admission is recorded by transport kind, apart from the proof state, and needs no handshake
    // first.
    state.admit(transport.kind());
    EXPECT_TRUE(state.admitted(transport.kind()));
    state.disconnected(transport, transport.kind());
    EXPECT_FALSE(state.admitted(transport.kind()));
}

TEST(PairingAttempts, FiveWrongCodesPauseCodePairingForLongerEachRound)
{
    test::ManualClock clock { 100 };
    PairingAttempts attempts(clock);
    // The pause doubles each round from 30 seconds; after 480 it would be 960, but it is capped at
    // 900 and stays there.
    const double pauses[] = { 30, 60, 120, 240, 480, 900, 900 };
    for (const double pause : pauses) {
        // Starting at 1 gives one failure fewer than the limit; the next one, after the loop,
        // starts the pause.
        for (int i = 1; i < PairingAttempts::limit; ++i)
            ASSERT_EQ(attempts.failed(), PairingAttempts::Outcome::counted);
        ASSERT_EQ(attempts.failed(), PairingAttempts::Outcome::paused);
        EXPECT_FALSE(attempts.allowed());
        // Half a second before the end pairing is still refused, and at the exact end it is
        // allowed.
        clock.advance(pause - 0.5);
        EXPECT_FALSE(attempts.allowed()) << pause;
        clock.advance(0.5);
        EXPECT_TRUE(attempts.allowed()) << pause;
        // The gate holds the uptime at which the pause ends, not its length: the first round
        // starts at 100 and leaves 130.
        EXPECT_DOUBLE_EQ(attempts.gate()->load(), clock.uptime());
    }
    // A right code starts the rounds again.
    attempts.succeeded();
    for (int i = 0; i < PairingAttempts::limit; ++i)
        attempts.failed();
    // Back to 30 seconds, where another round without the success would have given 900.
    EXPECT_DOUBLE_EQ(attempts.gate()->load(), clock.uptime() + 30);
}

TEST(PairingAttempts, WithAnOwnerTheCodeIsReplacedInsteadOfPaused)
{
    test::ManualClock clock { 0 };
    PairingAttempts attempts(clock);
    int replaced = 0;
    attempts.setOnExhausted([&] { ++replaced; });
    // This makes one failure fewer than two full rounds, so the call after it completes the second
    // round and the callback has run twice. The clock never moves, so allowed being true shows
    // that no pause was started.
    for (int i = 1; i < 2 * PairingAttempts::limit; ++i)
        attempts.failed();
    EXPECT_EQ(attempts.failed(), PairingAttempts::Outcome::codeReplaced);
    EXPECT_EQ(replaced, 2);
    EXPECT_TRUE(attempts.allowed());
    EXPECT_EQ(attempts.failures(), 0);
}

} // namespace
} // namespace glyphory
