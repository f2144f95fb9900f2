#pragma once
// The paired link session the pad's commands share (upload, export, control): the command-line
// options that set it up, and a runner that dials, pairs by code or pinned key, seals frames,
// hands every received message to the command and runs the command's job once admitted.

#include "core/link/crypto/LinkFileStore.h"
#include "core/link/session/LinkManager.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/support/Defaults.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glyphory::pad {

// One line on stdout, flushed at once.
void say(const std::string& line);
// "glyphory-pad: <text>" on stderr; returns the usage exit status 2.
int usageError(const std::string& text);

struct LinkSettings {
    WiFiTransport::Options transport;
    std::filesystem::path keyStore;
    std::string deviceName = "Pad";
    std::optional<std::string> pairingToken;
    double timeout = 120;
    // Every sourceImage picture received is kept here as "<source id>-<n>.jpg".
    std::optional<std::filesystem::path> saveImages;
    // The command's own work starts only once this many pictures were received.
    int awaitImages = 0;
};

// --host, --port, --key-store, --pairing-token, --name, --timeout, --save-images, --await-images.
class LinkOptions {
public:
    LinkOptions();
    void addTo(QCommandLineParser& parser) const;
    // Fills `settings`; the sentence of a usage error otherwise.
    std::optional<std::string> read(const QCommandLineParser& parser, LinkSettings& settings) const;

private:
    QCommandLineOption m_host, m_port, m_keyStore, m_token, m_name, m_timeout, m_saveImages, m_awaitImages;
};

// The command line of a pad command: its description, its positional arguments (the command's
// own word first) and the link options. The command adds its own options before process().
class PadCommandLine {
public:
    PadCommandLine(const QString& description, const std::vector<std::pair<QString, QString>>& positional);

    void add(std::initializer_list<const QCommandLineOption*> options);
    // Reads the arguments (--help prints and exits) and the link settings; the sentence of a
    // usage error otherwise.
    std::optional<std::string> process(const QCoreApplication& app, LinkSettings& settings);

    const QCommandLineParser& parser() const { return m_parser; }
    QStringList positional() const { return m_parser.positionalArguments(); }

private:
    QCommandLineParser m_parser;
    LinkOptions m_link;
};

class PadLink {
public:
    // Needs a QCoreApplication.
    explicit PadLink(const LinkSettings& settings);
    ~PadLink();

    LinkManager& link() { return *m_link; }

    // Runs until the job ends (its result is the exit status), the host refuses the pairing
    // (prints "rejected", 3) or the time runs out (1). `take` gets every received message. A pad
    // holding a pin and a code that is refused pairs once more with the code first (prints
    // "rejected; pairing again with the code").
    int run(const std::function<void(LinkMessage)>& take, const std::function<QCoro::Task<int>()>& job);

private:
    void keepImage(const LinkMessage& m, int n);

    LinkSettings m_settings;
    LinkFileStore m_store;
    Defaults m_defaults;
    std::unique_ptr<LinkManager> m_link;
};

} // namespace glyphory::pad
