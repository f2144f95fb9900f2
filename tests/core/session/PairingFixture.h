/*
 * Starts a host on a loopback port chosen by the system and builds client sessions that dial that
 * port by address. The sessions run on manual clocks and the transports on the system clock, so
 * connections proceed while runUntil turns the event loop, but session timers wait for a test to
 * advance hostClock or padClock. SetUp has to see the host listening first, because makePad takes
 * its default port from there.
 */
#pragma once
// A host link session on 127.0.0.1 with its own settings and key store, and tablets made to
// order: real client-role sessions (keyed or keyless, with a code or without) that dial it.

#include "SessionTestSupport.h"

#include "core/link/crypto/LinkPins.h"
#include "core/link/transport/Advertiser.h"
#include "core/link/transport/WiFiTransport.h"
#include "testing/FakeServiceDirectory.h"
#include "testing/ManualClock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace glyphory {

using test::runUntil;
using test::settle;

inline std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline HelloPayload helloOf(const LinkMessage& m)
{
    return json::decode<HelloPayload>(text(m.payload));
}

class LinkPairing : public ::testing::Test {
protected:
    test::TempDir dir;
    Defaults hostDefaults { dir / "host.ini" };
    // Shared by each pad makePad builds, unlike the key store, which the caller passes in.
    Defaults padDefaults { dir / "pad.ini" };
    LinkFileStore hostStore { dir / "host-keys" };
    LinkFileStore padStore { dir / "pad-keys" };
    std::shared_ptr<FakeServiceDirectory> directory = std::make_shared<FakeServiceDirectory>();
    // Both start at 5000, so host and pad agree on the time until a test moves one of them.
    test::ManualClock hostClock { 5000 }, padClock { 5000 };
    std::shared_ptr<WiFiTransport> hostTransport;
    std::unique_ptr<LinkManager> host;
    std::uint16_t hostPort = 0;

    void SetUp() override
    {
        hostDefaults.setPairingCode("123456");
        WiFiTransport::Options options;
        // Port 0 lets the system pick a free one, so the real number is known only once the
        // transport listens.
        options.port = 0;
        options.listenAddress = "127.0.0.1";
        options.advertiser = directory->makeAdvertiser();
        hostTransport = std::make_shared<WiFiTransport>(LinkRole::host, Clock::system(), std::move(options));
        LinkManager::Options managerOptions;
        managerOptions.deviceName = "Studio";
        host = std::make_unique<LinkManager>(LinkRole::host,
            std::vector<std::shared_ptr<StrokeTransport>> { hostTransport },
            LinkManager::Environment { hostDefaults, hostStore, hostClock }, std::move(managerOptions));
        host->start();
        ASSERT_TRUE(runUntil([&] { return hostTransport->listeningPort() != 0; }));
        hostPort = hostTransport->listeningPort();
    }

    // Returns the pad configured but without calling start(), so a test can still adjust it. The
    // pad is built on `store`, which must outlive it. Passing `port` sends the pad somewhere other
    // than the host, such as to a relay in between.
    std::unique_ptr<LinkManager> makePad(LinkFileStore& store, std::optional<std::string> token,
        bool encrypted = true, std::optional<std::uint16_t> port = std::nullopt,
        std::optional<LinkCryptoProvider> crypto = std::nullopt)
    {
        WiFiTransport::Options options;
        options.port = port.value_or(hostPort);
        options.manualHost = "127.0.0.1";
        options.advertiser = directory->makeAdvertiser();
        auto transport
            = std::make_shared<WiFiTransport>(LinkRole::client, Clock::system(), std::move(options));
        LinkManager::Options managerOptions;
        managerOptions.crypto = std::move(crypto); // the standard provider over `store` when none
        managerOptions.deviceName = "Pad";
        auto pad = std::make_unique<LinkManager>(LinkRole::client,
            std::vector<std::shared_ptr<StrokeTransport>> { transport },
            LinkManager::Environment { padDefaults, store, padClock }, std::move(managerOptions));
        pad->setEncryptionEnabled(encrypted);
        pad->setPairingToken(std::move(token));
        return pad;
    }

    // Sends one sequenced message from `from` and waits until `to` has it.
    static bool carries(LinkManager& from, LinkManager& to, MessageType type, const std::string& marker)
    {
        from.sendData(type, Bytes(marker.begin(), marker.end()));
        std::optional<LinkMessage> got;
        return runUntil([&] {
            // Empties the receiver's queue while looking, so other messages waiting there are lost
            // to the test. The marker tells this message from an earlier one of the same type.
            while (auto m = to.takeReceived())
                if (m->type == type && text(m->payload) == marker)
                    got = m;
            return got.has_value();
        });
    }

    std::string padAccount()
    {
        // Built from the key in padStore, so it names only pads made with that store and the
        // standard provider.
        return "ipad:" + base64Encode(LinkCryptoProvider::standard(padStore).publicKey());
    }
};

// A provider that presents someone else's public key but holds only its own private key.
inline LinkCryptoProvider impostor(LinkFileStore& own, const Bytes& stolenPublicKey)
{
    LinkCryptoProvider provider = LinkCryptoProvider::standard(own);
    // Only the public key is replaced; the rest of the provider still works with the key pair in
    // `own`, so the key it shows and the private key it uses do not belong together.
    provider.publicKey = [stolenPublicKey] { return stolenPublicKey; };
    return provider;
}

} // namespace glyphory
