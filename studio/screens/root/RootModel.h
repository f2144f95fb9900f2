#pragma once
// What the main window's root view shows around the tab screens: the title pill's text (the brand
// when no lesson is open), its chips, the Refresh button, the red banner while the lessons drive
// is gone, whether the screens take input (not while lessons move), and which lesson the third
// tab previews. It also runs the window's own work: the launch task each time the window is
// shown (permissions, then the offer of a recording cut off by a crash), the lessons-drive watch
// every 2 s while shown, and the pause of lesson players when the user leaves the third tab.
//
// Main thread. Collaborators are passed in and must outlive the model.

#include "studio/capture/PermissionsManager.h"
#include "studio/session/SessionController.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>

namespace glyphory {

class MacLessonLibrary;
class MacStorage;
struct MacLesson;

namespace preview {
class PlaybackRegistry;
}

// The main window's tabs, in the order of the application model's Tab.
enum class RootTab { session, lessons, preview };

// What the root view uses of the application's model: the shown tab and its change, the live
// session and the permissions. Made in place from the application model by the code that holds
// both, so this room needs nothing of the application's own.
struct RootAppSide {
    template<typename App>
    requires(!std::is_same_v<std::remove_cv_t<App>, RootAppSide>)
        RootAppSide(App& app) // NOLINT: converts implicitly, as `.app = appModel`
        : session(*app.session())
        , permissions(*app.permissions())
        , tab([&app] { return RootTab(int(app.tab())); })
        , onTabChanged([&app](QObject* receiver, std::function<void()> slot) {
            QObject::connect(&app, &App::tabChanged, receiver, std::move(slot));
        })
    {
        static_assert(int(App::Tab::session) == int(RootTab::session)
            && int(App::Tab::lessons) == int(RootTab::lessons)
            && int(App::Tab::preview) == int(RootTab::preview));
    }

    SessionController& session;
    PermissionsManager& permissions;
    std::function<RootTab()> tab;
    // Calls `slot` on `receiver`'s thread after every tab change, while `receiver` lives.
    std::function<void(QObject* receiver, std::function<void()> slot)> onTabChanged;
};

class RootModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application over its app model")
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)
    Q_PROPERTY(bool brandTitle READ brandTitle NOTIFY changed)
    Q_PROPERTY(bool recordingChip READ recordingChip NOTIFY changed)
    Q_PROPERTY(QString lessonCountChip READ lessonCountChip NOTIFY changed)
    Q_PROPERTY(bool showsRefresh READ showsRefresh NOTIFY changed)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY changed)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
    Q_PROPERTY(bool screensEnabled READ screensEnabled NOTIFY changed)
    Q_PROPERTY(QString openLibraryLesson READ openLibraryLessonPath NOTIFY changed)
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)

public:
    static constexpr std::chrono::milliseconds driveCheckInterval { 2000 };

    struct Collaborators {
        RootAppSide app;
        MacLessonLibrary& library;
        MacStorage& storage;
        preview::PlaybackRegistry& playback;
        std::chrono::milliseconds driveInterval = driveCheckInterval;
    };

    explicit RootModel(Collaborators collaborators, QObject* parent = nullptr);

    // "Lessons" on the Lessons tab; else "Quillivant!" with no lesson open; else the lesson's
    // title as it stands (an empty title stays empty); else its creation date text.
    QString windowTitle() const;
    bool brandTitle() const;
    bool recordingChip() const;
    // The library's lesson count on the Lessons tab; empty (no chip) elsewhere.
    QString lessonCountChip() const;
    bool showsRefresh() const;
    bool bannerShown() const;
    QString bannerText() const;
    bool screensEnabled() const;
    // The library's entry of the open lesson; none while recording, without an open lesson, or
    // when the library does not list it.
    const MacLesson* openLibraryLesson() const;
    QString openLibraryLessonPath() const;
    bool watching() const { return m_watch.isActive(); }

    // The window was shown: the launch task, then the drive watch with a check at once.
    Q_INVOKABLE void windowShown();
    // The window went away: the drive watch stops.
    Q_INVOKABLE void windowHidden();
    // The Refresh button.
    Q_INVOKABLE void refreshLessons();
    // One look at the lessons drive (the watch's step): stores a change and asks for one rescan.
    Q_INVOKABLE void checkDrive();

Q_SIGNALS:
    // Any shown value may have changed.
    void changed();
    void watchingChanged();

private:
    void tabChanged();

    Collaborators m_c;
    QTimer m_watch;
};

} // namespace glyphory
