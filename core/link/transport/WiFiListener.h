#pragma once
// The host role's listening socket and its advertisement on the local network. Only the
// standard port is advertised: another port is a deliberate setup of its own.
//
// Threads: lives on the transport's thread; its events and log lines reach the owner there.

#include "core/link/transport/Advertiser.h"

#include <QLoggingCategory>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTcpServer;

namespace glyphory {

class WiFiListener final : public QObject {
public:
    struct Events {
        std::function<void(int fd)> inbound; // a connection came in: its descriptor, now the callee's
        std::function<void(const std::string& why)> failed; // accepting failed
        std::function<void(const std::string& line, QtMsgType level)> log;
    };

    WiFiListener(QObject* parent, Events events);
    ~WiFiListener() override;

    // Listens on `address` (empty: every interface) and `port` (0: any free one); false with the
    // reason in `error` when it cannot.
    bool listen(const std::string& address, std::uint16_t port, std::string& error);
    // Publishes the listener through `advertiser` as `name` of `type` when `advertise`; either
    // way the log says whether it is advertised.
    void advertise(bool advertise, std::shared_ptr<Advertiser> advertiser, const std::string& name,
        const std::string& type);
    std::uint16_t port() const;
    // Withdraws the advertisement and stops listening; the object is deleted later.
    void close();

private:
    Events m_events;
    QTcpServer* m_server = nullptr;
    std::shared_ptr<Advertiser> m_advertiser; // while advertising
    std::shared_ptr<int> m_open = std::make_shared<int>(0); // reset by close()
};

} // namespace glyphory
