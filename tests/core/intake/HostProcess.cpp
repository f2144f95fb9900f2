/*
 * Starts glyphoryctl as a host on loopback and learns its port by polling the log its output goes
 * to. That port, together with the pairing code given to the host, is what padLinkArgs hands to
 * each pad run, so a Host must be constructed before any link options are built.
 */
#include "HostProcess.h"

#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <regex>

namespace glyphory::test {

namespace fs = std::filesystem;

// glyphory-pad is expected in the same folder as glyphoryctl.
std::string padPath()
{
    return (fs::path(GLYPHORY_CTL_PATH).parent_path() / "glyphory-pad").string();
}

Host::Host(const fs::path& lessons, const fs::path& keys, const fs::path& log)
    : m_log(log)
{
    m_process.setStandardOutputFile(QString::fromStdString(log.string()), QIODevice::Append);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Port 0 lets the system pick a free port, so the real one has to be read back from the log.
    m_process.start(QString::fromStdString(GLYPHORY_CTL_PATH),
        { QStringLiteral("host"), QStringLiteral("--lessons"), QString::fromStdString(lessons.string()),
            QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--listen"),
            QStringLiteral("127.0.0.1"), QStringLiteral("--code"), QString::fromStdString(code),
            QStringLiteral("--key-store"), QString::fromStdString(keys.string()) });
    EXPECT_TRUE(m_process.waitForStarted(10'000));
    const std::regex listening(R"(listening port=(\d+))");
    QElapsedTimer timer;
    timer.start();
    std::smatch m;
    while (timer.elapsed() < 20'000) {
        const std::string text = readFile(log);
        if (std::regex_search(text, m, listening)) {
            m_port = m[1].str();
            break;
        }
        QThread::msleep(10);
    }
    // A failed start does not throw; port() stays empty, which tests check first.
    EXPECT_FALSE(m_port.empty()) << readFile(log);
}

// Does nothing once the host has ended; otherwise waits up to 20 seconds after the signal.
void Host::stop(int sig)
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), sig);
    m_process.waitForFinished(20'000);
}

std::string Host::log() const
{
    return readFile(m_log);
}

std::vector<std::string> padLinkArgs(const Host& host, const fs::path& padKeys, const std::string& timeout)
{
    return { "--host", "127.0.0.1", "--port", host.port(), "--key-store", padKeys.string(), "--pairing-token",
        code, "--timeout", timeout };
}

} // namespace glyphory::test
