#pragma once
// What the link diagnostics read and call on a link session: the live values, the measured ones
// and the four actions. LinkManagerDiagnostics is the one implementation over the application's
// LinkManager; tests hand the model one of their own.
//
// Main thread: every member is called where the link session lives.

#include "core/link/session/LinkManager.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace glyphory {

class LinkDiagnosticsLink {
public:
    virtual ~LinkDiagnosticsLink() = default;

    virtual LinkState state() const = 0;
    virtual std::optional<TransportKind> activeTransport() const = 0;
    virtual std::optional<std::string> peerName() const = 0;
    virtual LinkRole role() const = 0;
    virtual std::map<TransportKind, LinkState> transportStates() const = 0;
    virtual LinkStats stats() const = 0;
    virtual std::deque<double> rttHistory() const = 0;
    virtual std::deque<std::string> eventLog() const = 0; // oldest first
    virtual LinkManager::Mode mode() const = 0;
    virtual void setMode(LinkManager::Mode mode) = 0;

    virtual void stop() = 0;
    virtual void start() = 0;
    virtual void runClockSync() = 0;
    // `count` empty sequenced test messages, one after another, without waiting.
    virtual void sendTestBurst(int count) = 0;

    // Called whenever a live value may have changed; the diagnostics read them again.
    virtual void setOnChange(std::function<void()> changed) = 0;
};

class LinkManagerDiagnostics final : public LinkDiagnosticsLink {
public:
    // `link` must outlive this object.
    explicit LinkManagerDiagnostics(LinkManager& link);
    ~LinkManagerDiagnostics() override;

    LinkState state() const override { return m_link.state(); }
    std::optional<TransportKind> activeTransport() const override { return m_link.activeTransport(); }
    std::optional<std::string> peerName() const override { return m_link.peerName(); }
    LinkRole role() const override { return m_link.role(); }
    std::map<TransportKind, LinkState> transportStates() const override { return m_link.transportStates(); }
    LinkStats stats() const override { return m_link.stats(); }
    std::deque<double> rttHistory() const override { return m_link.rttHistory(); }
    std::deque<std::string> eventLog() const override { return m_link.eventLog(); }
    LinkManager::Mode mode() const override { return m_link.mode(); }
    void setMode(LinkManager::Mode mode) override { m_link.setMode(mode); }
    void stop() override { m_link.stop(); }
    void start() override { m_link.start(); }
    void runClockSync() override { m_link.restartClockSync(); }
    void sendTestBurst(int count) override { m_link.sendTestBurst(count); }
    void setOnChange(std::function<void()> changed) override;

private:
    LinkManager& m_link;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace glyphory
