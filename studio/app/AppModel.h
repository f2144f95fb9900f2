#pragma once
// The one app-wide model of a run: the permission states, the input statistics, the link (inside
// the desktop services), the live session, and which tab the main window shows. Building it wires
// the live side together: the session controller over the desktop's storage and library, then the
// services start (the link listens and advertises).
//
// The window reads it as the QML singleton `AppModel`; the instance is the one the application
// made (see create()). Main thread only. Collaborators are passed in and must outlive the model.

#include "studio/app/InputEventLogger.h"
#include "studio/capture/PermissionsManager.h"
#include "studio/session/SessionController.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace glyphory {

class CaptureAuthorization;
class CaptureDevices;
class DesktopServices;
namespace studio {
class LessonScreenHost;
}

class AppModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(glyphory::SessionController* session READ session CONSTANT)
    Q_PROPERTY(glyphory::PermissionsManager* permissions READ permissions CONSTANT)
    Q_PROPERTY(glyphory::InputEventLogger* inputLogger READ inputLogger CONSTANT)
    // The Preview tab's lesson screen (LessonScreenHost).
    Q_PROPERTY(QObject* lessonScreens READ lessonScreens CONSTANT)

public:
    enum class Tab { session, lessons, preview };
    Q_ENUM(Tab)

    struct Parts {
        DesktopServices& desktop; // the link, storage, library and activity list
        CaptureAuthorization& authorization; // also asked for access when a recording starts
        CaptureDevices* devices = nullptr; // none where the machine has no capture
        AbandonedRecordingRecovery& recovery;
        RecoveryMarker marker;
        SessionRecorderFactories recorders;
    };

    // In this order: permissions, input logger, tab Lessons (no side effects), the session over
    // the desktop's link and storage, then the desktop services start.
    explicit AppModel(Parts parts, QObject* parent = nullptr);
    ~AppModel() override;

    Tab tab() const { return m_tab; }
    // Always stores; notifies only a change. Every write, changed or not, then tells the session
    // whether its tab is visible, refreshes the capture devices when it is, and lets the session
    // judge its camera preview again.
    void setTab(Tab tab);

    SessionController* session() const { return m_session.get(); }
    PermissionsManager* permissions() const { return m_permissions.get(); }
    InputEventLogger* inputLogger() const { return m_inputLogger.get(); }
    DesktopServices& desktop() const { return m_desktop; }
    CaptureDevices* devices() const { return m_devices; }
    QObject* lessonScreens() const;

    // The QML singleton: the model the application made (the newest one alive). QML never owns it.
    static AppModel* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

Q_SIGNALS:
    void tabChanged();

private:
    DesktopServices& m_desktop;
    CaptureDevices* m_devices;
    std::unique_ptr<PermissionsManager> m_permissions;
    std::unique_ptr<InputEventLogger> m_inputLogger;
    Tab m_tab = Tab::lessons;
    std::unique_ptr<SessionController> m_session;
    std::unique_ptr<studio::LessonScreenHost> m_lessonScreens; // before the session goes
};

} // namespace glyphory
