#pragma once
// The desktop's services as the headless commands run them (`host`, `session --record`): the
// settings in "host-settings.ini" beside the link keys, so the user's application settings stay
// untouched; a Wi-Fi listener; no launcher entry, notifications or file manager. Main thread.

#include "tools/glyphoryctl/Command.h"

#include "core/desktop/DesktopServices.h"
#include "core/link/crypto/LinkFileStore.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/support/Defaults.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace glyphory::ctl {

struct HeadlessOptions {
    std::filesystem::path lessons; // absolute
    std::uint16_t port = 0;
    std::optional<std::string> code;
    std::filesystem::path keys;
    std::string listen;
    std::string name;

    // --lessons (required), --port, --code, --key-store, --listen and --name; a bad one is a
    // UsageError with its sentence. Makes the lessons and key folders.
    static HeadlessOptions parse(const Args& args, const std::string& defaultName);
};

class HeadlessDesktop {
public:
    explicit HeadlessDesktop(HeadlessOptions options);
    ~HeadlessDesktop();

    const HeadlessOptions options;
    Defaults& defaults() { return *m_defaults; }
    DesktopServices& services() { return *m_services; }
    WiFiTransport& transport() { return *m_transport; }

private:
    class Silent;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<LinkFileStore> m_store;
    std::shared_ptr<WiFiTransport> m_transport;
    std::unique_ptr<Silent> m_silent;
    std::unique_ptr<DesktopServices> m_services;
};

} // namespace glyphory::ctl
