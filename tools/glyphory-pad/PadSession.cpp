/*
 * Runs one client link session on the Qt event loop and prints its events as lines on stdout.
 * Settings become a key store, a shifted clock, a transport and a session; handlers are connected
 * before the session starts, so early events are not missed. The handlers share a few local flags
 * and counters through reference captures, and a common check ends the loop once pairing, the
 * message count and clock sync are all satisfied. A refusal or the timeout ends it with a non-zero
 * status instead.
 */
#include "PadSession.h"

#include "core/link/session/LinkManager.h"
#include "core/support/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>

namespace glyphory::pad {

namespace {

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    // Stdout is block buffered when piped, so without the flush a reading process would see events
    // late.
    std::fflush(stdout);
}

std::string describe(const LinkMessage& m)
{
    return std::string(messageTypeName(m.type)) + " seq=" + std::to_string(m.seq)
        + " bytes=" + std::to_string(m.payload.size());
}

// The machine's clock with its uptime moved by a fixed amount, as another device's would read.
class OffsetClock final : public Clock {
public:
    explicit OffsetClock(double offset)
        : m_offset(offset)
    { }
    double uptime() const override { return Clock::system().uptime() + m_offset; }
    Date wallNow() const override { return Clock::system().wallNow(); }
    // The delay is relative, so the offset must not be added: 2 seconds stays 2 seconds however
    // far uptime is moved.
    Scheduled schedule(double after, std::function<void()> callback) const override
    {
        return Clock::system().schedule(after, std::move(callback));
    }

private:
    const double m_offset;
};

std::string milliseconds(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

int runSession(const SessionSettings& settings)
{
    const std::filesystem::path folder(settings.keyStore);
    LinkFileStore store(folder);
    Defaults defaults(folder / "settings.ini");
    // Transport and session get this same clock, so both see one shifted uptime.
    const OffsetClock clock(settings.uptimeOffset);
    auto transport = std::make_shared<WiFiTransport>(LinkRole::client, clock, settings.transport);

    LinkManager::Options options;
    options.deviceName = settings.deviceName;
    LinkManager session(LinkRole::client, { transport }, { defaults, store, clock }, std::move(options));
    session.setEncryptionEnabled(!settings.keyless);
    session.setPairingToken(settings.pairingToken);

    // Stays 1 until the finish check succeeds.
    int exitCode = 1;
    bool paired = false;
    bool synced = false;
    long long received = 0;
    std::size_t readings = 0;
    // Called after each event that can complete a condition. A negative count expects no messages,
    // so without sync the session ends on pairing; with count 3 it waits for the third message.
    auto finishIfDone = [&] {
        if (paired && (settings.count < 0 || received >= settings.count) && (!settings.sync || synced)) {
            exitCode = 0;
            QCoreApplication::exit(0);
        }
    };

    // Messages seen here are printed but do not add to the received count.
    session.setHelloObserver([&](const LinkMessage& m) {
        say("recv " + describe(m));
        if (m.type == MessageType::pairingRejected) {
            const std::string why = PairingRefusal::decode(m.payload).sentence();
            say("rejected " + why);
            std::fputs(("glyphory-pad: the host refused to pair: " + why + "\n").c_str(), stderr);
            exitCode = 3;
            // Queued so that the exit happens inside the running loop; an exit before exec() would
            // have no effect.
            QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
        }
    });
    QObject::connect(
        &session, &LinkManager::stateChanged, [&] { say("state " + session.stateText().toStdString()); });
    QObject::connect(&session, &LinkManager::eventLogChanged, [&] {
        if (session.lastEvent())
            say("event " + *session.lastEvent());
    });
    QObject::connect(&session, &LinkManager::admitted, [&] {
        paired = true;
        say(std::string("paired encrypted=") + (session.isEncrypted() ? "yes" : "no") + " peer=\""
            + session.peerName().value_or("") + "\"");
        for (const auto& [type, payload] : settings.outgoing)
            if (auto sent = session.sendData(type, Bytes(payload.begin(), payload.end())))
                say("sent " + describe(*sent));
        finishIfDone();
    });
    QObject::connect(&session, &LinkManager::statsChanged, [&] {
        // Stats can change without a new round-trip reading; those changes print nothing.
        if (session.rttHistory().size() == readings)
            return;
        readings = session.rttHistory().size();
        say("clock rtt_ms=" + milliseconds(session.stats().rttMs) + " offset_ms="
            + milliseconds(session.stats().clockOffsetMs) + " readings=" + std::to_string(readings));
        if (readings >= static_cast<std::size_t>(LinkManager::pingsPerBurst))
            synced = true;
        finishIfDone();
    });
    QObject::connect(&session, &LinkManager::messagesReceived, [&] {
        // Empties the queue before the check, so the count may pass the target, hence >= there.
        while (auto m = session.takeReceived()) {
            say("recv " + describe(*m));
            ++received;
        }
        finishIfDone();
    });

    // Zero or less sets no time limit; 2.5 becomes 2500 ms.
    if (settings.timeout > 0)
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(settings.timeout * 1000)),
            [] { QCoreApplication::exit(1); });

    session.start();
    const int loop = QCoreApplication::exec();
    session.stop();
    // A non-zero loop status wins: 1 on timeout, 3 on refusal.
    return loop == 0 ? exitCode : loop;
}

} // namespace glyphory::pad
