#pragma once
// The tablet's link as the export service sees it, in process: the loopback twin acknowledging
// every message at once and counting the deliveries' completions. Shared by the export benches.

#include "core/tabletexport/ExportLink.h"
#include "testing/LoopbackLink.h"

#include <string>
#include <vector>

namespace glyphory::bench {

class AckingLink final : public ExportLink {
public:
    AckingLink()
    {
        loop.onMessage = [this](const LinkMessage& m) {
            if (m.type == MessageType::videoComplete)
                ++completes;
            loop.acknowledge(m.seq);
        };
    }
    void sendProgress(const MacExportProgressPayload&) override { }
    void sendFailed(const MacExportFailedPayload& failed) override { failures.push_back(failed.message); }
    LinkState state() const override { return LinkState::connected; }
    std::optional<Uuid> lastPeerInstanceID() const override { return instance; }
    void restart() override { }
    void setAcceptsPeer(std::function<bool(const HelloPayload&)>) override { }
    void setOnPairingCodeChanged(std::function<void()>) override { }
    LinkServices& services() override { return loop; }

    LoopbackLink loop { [] { return 0.0; } };
    Uuid instance = Uuid::random();
    int completes = 0;
    std::vector<std::string> failures; // what the service told the tablet went wrong, in order
};

} // namespace glyphory::bench
