/*
 * Fills the tray menu and keeps its items in step with the session and the storage state. The
 * constructor adds the items from top to bottom, connects the change signals and then runs both
 * update methods once, so the menu is right before any signal arrives. A click goes to the session
 * or the quit function and changes no text itself; the words follow when the session signals its
 * new state.
 */
#include "studio/app/tray/MenuBarControls.h"

#include "core/storage/MacStorage.h"
#include "studio/app/tray/MenuBarExportItems.h"
#include "studio/app/tray/TraySession.h"

#include <QAction>
#include <QMenu>

#include <cmath>
#include <cstdio>

namespace glyphory {

// Whole seconds and tenths are cut, not rounded, so the display never runs ahead: 75.25 gives
// whole 75 and tenths 2, shown as "01:15.2".
QString formatElapsed(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("00:00.0");
    // Beyond ~30 years of recording the number is no longer a time anyone reads; keep it in range.
    const double clamped = std::min(seconds, 1e9);
    // The clamp keeps this cast in range and the text well inside the buffer: 1e9 seconds prints
    // as "16666666:40.0".
    const auto whole = static_cast<long long>(std::trunc(clamped));
    const auto tenths = static_cast<int>(std::trunc((clamped - double(whole)) * 10));
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld.%d", whole / 60, whole % 60, tenths);
    return QString::fromLatin1(buffer);
}

MenuBarControls::MenuBarControls(QMenu& menu, TraySession& session, MacStorage& storage,
    ExportActivityCenter& activity, std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_storage(storage)
    , m_quitFunction(std::move(quit))
{
    m_record = menu.addAction(QString());
    connect(m_record, &QAction::triggered, this, &MenuBarControls::toggleRecording);
    menu.addSeparator();
    m_elapsed = menu.addAction(QString());
    m_elapsed->setEnabled(false);
    menu.addSeparator();
    m_quit = new QAction(QStringLiteral("Quit GlyphoryStudio"), &menu);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutVisibleInContextMenu(true);
    m_quit->setMenuRole(QAction::QuitRole);
    menu.addAction(m_quit);
    connect(m_quit, &QAction::triggered, this, [this] {
        if (m_quitFunction)
            m_quitFunction();
    });
    // Made after the quit action is in the menu, since the export entries are inserted before it.
    m_exports = std::make_unique<MenuBarExportItems>(menu, m_quit, activity);

    connect(&m_session, &TraySession::isRecordingChanged, this, &MenuBarControls::updateRecording);
    connect(&m_storage, &MacStorage::isMovingChanged, this, &MenuBarControls::updateRecording);
    connect(&m_session, &TraySession::elapsedChanged, this, &MenuBarControls::updateElapsed);
    updateRecording();
    updateElapsed();
}

// Defined here because destroying the unique_ptr needs the complete MenuBarExportItems, which the
// header only declares.
MenuBarControls::~MenuBarControls() = default;

void MenuBarControls::updateRecording()
{
    m_record->setText(
        m_session.isRecording() ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording"));
    m_record->setEnabled(!m_storage.isMoving());
}

void MenuBarControls::updateElapsed()
{
    // Ticks within the same tenth produce equal text and leave the action alone.
    const QString text = QStringLiteral("Elapsed: ") + formatElapsed(m_session.elapsed());
    if (m_elapsed->text() != text)
        m_elapsed->setText(text);
}

void MenuBarControls::toggleRecording()
{
    // Read at the click: the menu may have been open across a change.
    if (m_storage.isMoving())
        return;
    if (m_session.isRecording())
        m_session.stopRecording();
    else
        m_session.requestStartRecording();
}

} // namespace glyphory
