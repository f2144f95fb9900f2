#pragma once
// Collects the Qt log lines written while it lives (one at a time).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace glyphory::test {

class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines().push_back(text.toStdString());
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }

private:
    QtMessageHandler m_previous;
};

} // namespace glyphory::test
