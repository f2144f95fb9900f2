#pragma once
// What the tray menu needs of the live session: whether it records, the elapsed time, and the
// two requests. The session controller provides it (through a small adapter), so the menu can
// be built and tested without one. Main thread.

#include <QObject>

namespace glyphory {

class TraySession : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isRecording() const = 0;
    virtual double elapsed() const = 0; // seconds
    // Ignored by the session while a recording runs, stops or is being started.
    virtual void requestStartRecording() = 0;
    virtual void stopRecording() = 0;

Q_SIGNALS:
    void isRecordingChanged();
    void elapsedChanged();
};

} // namespace glyphory
