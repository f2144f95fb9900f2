#pragma once
// The main window's models over the app model: the root view's, the storage sheet's, the exports
// pill's summary and the popover's rows. Made once by the application and handed to the window
// as its initial properties.
//
// Main thread. The app model and the login item must outlive the object.

#include "studio/screens/exports/ExportRowsModel.h"
#include "studio/screens/exports/ExportsSummary.h"
#include "studio/screens/lessons/LessonsModel.h"
#include "studio/screens/lessons/ScratchpadSave.h"
#include "studio/screens/root/RootModel.h"
#include "studio/screens/session/SessionTabModel.h"
#include "studio/screens/storage/StorageSettingsModel.h"

#include <QVariantMap>

#include <memory>

namespace glyphory {

class AppModel;
class LoginItemSettings;

// What keeps a lessons move from starting now, read from the live session and the desktop.
MoveBlockers currentMoveBlockers(AppModel& app);

// The Lessons tab's view of the live session.
LessonsSession lessonsSession(SessionController& session);

class WindowModels {
public:
    WindowModels(AppModel& app, LoginItemSettings& loginItem);
    ~WindowModels();

    RootModel& root() { return *m_root; }
    StorageSettingsModel& storage() { return *m_storage; }
    LessonsModel& lessons() { return *m_lessons; }

    // The window's initial properties: appModel, rootModel, storageModel, exportsSummary,
    // exportRows, loginItem, sessionTab, lessonsModel, scratchpad.
    QVariantMap properties() const;

private:
    AppModel& m_app;
    LoginItemSettings& m_loginItem;
    std::unique_ptr<RootModel> m_root;
    std::unique_ptr<StorageSettingsModel> m_storage;
    std::unique_ptr<ExportsSummary> m_summary;
    std::unique_ptr<ExportRowsModel> m_rows;
    std::unique_ptr<SessionTabModel> m_sessionTab;
    std::unique_ptr<LessonsModel> m_lessons;
    std::unique_ptr<ScratchpadSave> m_scratchpad;
};

} // namespace glyphory
