#pragma once
// glyphoryctl host as a separate process for the end-to-end tests: it listens on 127.0.0.1 at
// an ephemeral port with a fixed pairing code, and its output goes to a file so that it never
// waits on a full pipe. glyphory-pad plays the tablet against it.

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphory::test {

inline const std::string code = "482913";

std::string padPath();

class Host {
public:
    Host(const std::filesystem::path& lessons, const std::filesystem::path& keys,
        const std::filesystem::path& log);
    ~Host() { stop(SIGTERM); }

    const std::string& port() const { return m_port; }
    void stop(int sig);
    std::string log() const;

private:
    std::filesystem::path m_log;
    QProcess m_process;
    std::string m_port;
};

// The pad's link options for `host`: dial it on 127.0.0.1, keep the pad's keys in `padKeys`,
// pair with the code and give up after `timeout` seconds.
std::vector<std::string> padLinkArgs(
    const Host& host, const std::filesystem::path& padKeys, const std::string& timeout = "120");

} // namespace glyphory::test
