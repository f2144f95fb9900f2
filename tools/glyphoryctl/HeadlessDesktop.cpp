/*
 * Turns command-line options into a ready set of desktop services that runs without a user
 * interface. parse checks the values and makes the folders, and the constructor then opens the
 * settings and link keys there, creates the transport and hands them all to DesktopServices with
 * outputs that do nothing. Building does not start the services; the caller does that through
 * services().
 */
#include "tools/glyphoryctl/HeadlessDesktop.h"

#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/SessionClock.h"
#include "core/wire/LinkConstants.h"
#include "render/exports/StandardDesktopRendering.h"

namespace glyphory::ctl {

namespace fs = std::filesystem;

namespace {

class SilentLauncher final : public LauncherEntry {
public:
    void show(int, double) override { }
    void clear() override { }
};
class SilentSink final : public NotificationSink {
public:
    void show(const DesktopNotification&) override { }
};
class SilentRevealer final : public FileRevealer {
public:
    void reveal(const std::string&) override { }
};

} // namespace

// Keeps the three do-nothing outputs together. The member holding them is declared before
// m_services, so they are destroyed after it.
class HeadlessDesktop::Silent {
public:
    SilentLauncher launcher;
    SilentSink sink;
    SilentRevealer revealer;
};

HeadlessOptions HeadlessOptions::parse(const Args& args, const std::string& defaultName)
{
    HeadlessOptions o;
    const auto lessons = option(args, "--lessons");
    if (!lessons || lessons->empty())
        throw UsageError { "--lessons is required" };
    // Made absolute so that the folder no longer depends on the working directory; "a/../b" under
    // /home becomes /home/b.
    o.lessons = fs::absolute(*lessons).lexically_normal();
    o.port = LinkConstants::wifiPort;
    if (const auto p = option(args, "--port")) {
        const double n = number(*p, "--port");
        // The range is tested first because casting an out-of-range double to int is undefined.
        // The last test refuses fractions: 80.5 casts to 80, which differs.
        if (n < 0 || n > 65535 || n != static_cast<int>(n))
            throw UsageError { "--port takes a number from 0 to 65535" };
        o.port = static_cast<std::uint16_t>(n);
    }
    o.code = option(args, "--code");
    // The code stays text, so leading zeros survive: "004217" is six digits.
    if (o.code && (o.code->size() != 6 || o.code->find_first_not_of("0123456789") != std::string::npos))
        throw UsageError { "--code takes six digits" };
    o.keys = option(args, "--key-store").value_or(LinkFileStore::defaultRoot().string());
    if (o.keys.empty())
        throw UsageError { "no data folder for the link keys: give --key-store" };
    o.listen = option(args, "--listen").value_or("");
    o.name = option(args, "--name").value_or(defaultName);
    // Folders are made only after every check has passed, so a refused call leaves none behind.
    fs::create_directories(o.lessons);
    fs::create_directories(o.keys);
    return o;
}

// The options member is declared first and so is initialised first; the later initialisers must
// read it and not o, which has been moved from.
HeadlessDesktop::HeadlessDesktop(HeadlessOptions o)
    : options(std::move(o))
    , m_defaults(std::make_unique<Defaults>(options.keys / "host-settings.ini"))
    , m_store(std::make_unique<LinkFileStore>(options.keys))
    , m_silent(std::make_unique<Silent>())
{
    // The settings are written before DesktopServices is built, so it finds them in place. Without
    // --code the pairing code in the settings file is left alone.
    m_defaults->setMacLessonsFolder(options.lessons.string());
    if (options.code)
        m_defaults->setPairingCode(*options.code);
    WiFiTransport::Options transportOptions;
    transportOptions.port = options.port;
    transportOptions.listenAddress = options.listen;
    m_transport
        = std::make_shared<WiFiTransport>(LinkRole::host, Clock::system(), std::move(transportOptions));
    m_services = std::make_unique<DesktopServices>(DesktopServices::Parts {
        .defaults = *m_defaults,
        .keys = *m_store,
        .mounts = MountTable::system(),
        .clock = Clock::system(),
        .outputs = { m_silent->launcher, m_silent->sink, m_silent->revealer },
        .transports = { m_transport },
        .deviceName = options.name,
        .rendering = standardDesktopRendering(),
    });
}

// Defined here because the header only declares Silent, and unique_ptr needs the full type to
// delete it.
HeadlessDesktop::~HeadlessDesktop() = default;

} // namespace glyphory::ctl
