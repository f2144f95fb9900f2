#pragma once
// The tray menu: "Start Recording" / "Stop Recording" (inactive while lessons move), the elapsed
// time, the export entries, and "Quit GlyphoryStudio" (Ctrl+Q), which calls the quit function
// handed in (the application's deferred quit). Rebuilt by nobody: each item follows its own
// observed value.
//
// Main thread. The menu, the session, the storage state and the centre are not owned and must
// outlive this object.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace glyphory {

class ExportActivityCenter;
class MacStorage;
class MenuBarExportItems;
class TraySession;

// "mm:ss.t" with whole seconds and tenths cut, minutes unbounded; "00:00.0" for a negative or
// non-finite time.
QString formatElapsed(double seconds);

class MenuBarControls final : public QObject {
    Q_OBJECT

public:
    MenuBarControls(QMenu& menu, TraySession& session, MacStorage& storage, ExportActivityCenter& activity,
        std::function<void()> quit, QObject* parent = nullptr);
    ~MenuBarControls() override;

    QAction* recordAction() const { return m_record; }
    QAction* elapsedAction() const { return m_elapsed; }
    QAction* quitAction() const { return m_quit; }
    MenuBarExportItems& exportItems() const { return *m_exports; }

private:
    void updateRecording();
    void updateElapsed();
    void toggleRecording();

    TraySession& m_session;
    MacStorage& m_storage;
    std::function<void()> m_quitFunction;
    QAction* m_record = nullptr;
    QAction* m_elapsed = nullptr;
    QAction* m_quit = nullptr;
    std::unique_ptr<MenuBarExportItems> m_exports;
};

} // namespace glyphory
