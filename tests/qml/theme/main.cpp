// The theme kit, the brand items and the exports pill under Qt Quick Test (offscreen, software
// scene graph). The desk holds a real activity centre on a clock the tests move, with the
// pill's summary and the popover's rows over it; `shots` is where screenshots go (the
// GLYPHORY_SHOTS folder, or nowhere).

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/storage/MacStorage.h"
#include "core/support/Defaults.h"
#include "studio/screens/exports/ExportRowsModel.h"
#include "studio/screens/exports/ExportsSummary.h"
#include "studio/screens/storage/StorageSettingsModel.h"
#include "studio/screens/theme/SymbolicIcons.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UserFolders.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <fstream>
#include <memory>

// Lets QML tests play the part of the exporter and of the storage code. A test calls invokable
// methods on two context objects; these change the activity centre or the storage object directly,
// and the view models built over them carry the change to the QML items. The desks start no render
// and move no files themselves, so progress, failures and completions are whatever the test
// states. The macro here refers to the studio's QML plugin by name, so that a static link keeps it
// and its types are registered.
Q_IMPORT_QML_PLUGIN(Glyphory_StudioPlugin)

namespace glyphory::test {

// The models are exposed as properties, not returned by invokables, so the QML engine doesn't take
// ownership of them. Both pointers change on every reset, which is why they share one notify
// signal.
class Desk : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* summary READ summary NOTIFY resetDone)
    Q_PROPERTY(QObject* rows READ rows NOTIFY resetDone)
    Q_PROPERTY(QString shots READ shots CONSTANT)

public:
    // Settings and calibration are built once and shared by every centre that reset() makes later.
    Desk()
    {
        m_defaults = std::make_unique<Defaults>(m_dir.path() / "settings.ini");
        m_calibration
            = std::make_unique<ExportCalibration>(ExportCalibration::Environment { *m_defaults, m_clock });
        reset();
    }
    QObject* summary() const { return m_summary.get(); }
    QObject* rows() const { return m_rows.get(); }
    QString shots() const { return qEnvironmentVariable("GLYPHORY_SHOTS"); }

    // A fresh, empty list.
    Q_INVOKABLE void reset()
    {
        // The models hold on to the centre they were built over, so they go first and the centre
        // last; the rebuild runs the other way round.
        m_rows.reset();
        m_summary.reset();
        m_activity.reset();
        m_activity = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { *m_calibration, m_clock }, quietActivityOptions(m_desktop));
        m_summary = std::make_unique<ExportsSummary>(*m_activity);
        m_rows = std::make_unique<ExportRowsModel>(*m_activity);
        // The connection dies with its summary, so after a reset a completion is still counted
        // once.
        connect(m_summary.get(), &ExportsSummary::completed, this, [this] { ++m_completions; });
        m_completions = 0;
        // Emitted once both new models exist, so bindings that read the properties again get live
        // objects.
        Q_EMIT resetDone();
    }
    Q_INVOKABLE int completions() const { return m_completions; }

    // A tablet's lesson arriving: `bytes` of `total`.
    Q_INVOKABLE QString receive(const QString& title, double bytes, double total)
    {
        // Each call makes a new id and so a new arrival; a second call doesn't advance the first.
        // The returned string is the activity's id in the centre.
        const Uuid id = Uuid::random();
        m_activity->updateLessonReceive(id, title.toStdString(), std::int64_t(bytes), std::int64_t(total));
        settle();
        return QString::fromStdString(ipadActivityID(id));
    }
    // A render started here, queued, with cancel and pause handlers.
    Q_INVOKABLE void queue(const QString& id, const QString& title)
    {
        // The handlers run after this call has returned, so they keep their own copy of the key.
        // Pausing hands the centre a further handler that resumes the same activity.
        const std::string key = id.toStdString();
        m_activity->begin(
            key, ExportActivity::Source::mac, Uuid::random(), std::nullopt, title.toStdString(),
            [this, key] { m_activity->markFailed(key, "Cancelled"); },
            [this, key] { m_activity->markPaused(key, [this, key] { m_activity->markResumed(key); }); });
        settle();
    }
    Q_INVOKABLE void render(const QString& id, double fraction)
    {
        m_activity->markRendering(id.toStdString(), std::nullopt, fraction);
        settle();
    }
    Q_INVOKABLE void pause(const QString& id)
    {
        const std::string key = id.toStdString();
        m_activity->markPaused(key, [this, key] { m_activity->markResumed(key); });
        settle();
    }
    Q_INVOKABLE void fail(const QString& id, const QString& message)
    {
        m_activity->markFailed(id.toStdString(), message.toStdString());
        settle();
    }
    Q_INVOKABLE void finish(const QString& id)
    {
        // The movie is only named here; this class never writes it.
        m_activity->markDone(id.toStdString(), (m_dir.path() / "movie.mp4").string(), 1080, 12);
        settle();
    }

Q_SIGNALS:
    void resetDone();

private:
    // Lets the centre's throttled progress through.
    void settle() { m_clock.advance(1); }

    // Members are destroyed from the bottom up: models, centre, calibration, settings, and only
    // then the clock and the folder they use.
    IsolatedUserFolders m_folders;
    TempDir m_dir;
    QuietDesktop m_desktop;
    test::ManualClock m_clock { 1000 };
    int m_completions = 0;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ExportCalibration> m_calibration;
    std::unique_ptr<ExportActivityCenter> m_activity;
    std::unique_ptr<ExportsSummary> m_summary;
    std::unique_ptr<ExportRowsModel> m_rows;
};

// The storage sheet's world: a lessons folder with one lesson, an unfinished move recorded to a
// folder on an unplugged drive, exports not made yet, the system disk with 310.5 GB free.
class StorageDesk : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model CONSTANT)

public:
    StorageDesk()
        : m_defaults(m_dir.path() / "settings.ini")
        , m_mounts({ MountEntry { "/", "ext4", "8:1", "/dev/sda1" } })
    {
        m_mounts.setAvailableBytes("/", 310'500'000'000);
        const auto lessons = m_dir.path() / "Videos" / "GlyphoryStudio";
        std::filesystem::create_directories(lessons / "Backlight.lesson");
        // Blanks are enough, as only the file's size is wanted: 1.5 MB. The temporary stream
        // closes at the end of the statement, so the bytes are written before the storage object
        // is built.
        std::ofstream(lessons / "Backlight.lesson" / "project.json") << std::string(1'500'000, ' ');
        m_defaults.setMacLessonsFolder(lessons.string());
        // The fake mount table lists only "/", so no mount stands for this drive.
        m_defaults.setMacLessonMigrationDestination("/media/nobody/Studio Drive/Lessons");
        m_storage = std::make_unique<MacStorage>(m_defaults, m_mounts);
        // The blockers are read through a callback each time the model asks, and a requested move
        // only raises a counter.
        m_model = std::make_unique<StorageSettingsModel>(
            StorageSettingsModel::Collaborators { *m_storage, m_defaults, m_mounts,
                [this] { return m_blockers; }, [this](const std::filesystem::path&) { ++m_moves; } });
    }
    QObject* model() const { return m_model.get(); }
    Q_INVOKABLE void setRecording(bool recording)
    {
        // The field changes first, because the refresh makes the model look at the conditions
        // again.
        m_blockers.recording = recording;
        m_model->refreshConditions();
    }
    Q_INVOKABLE void moving(bool moving, int completed, int total)
    {
        m_storage->setMoving(moving);
        // Widened before multiplying, since 27 lessons at 80,000,000 bytes would overflow an int.
        // With 3 of 4 done this reports 240,000,000 of 304,000,000 bytes.
        m_storage->setProgress(
            completed, total, std::int64_t(completed) * 80'000'000, std::int64_t(total) * 76'000'000);
    }
    Q_INVOKABLE void setError(const QString& text)
    {
        // An empty string clears the error.
        m_storage->setError(text.isEmpty() ? std::nullopt : std::optional(text.toStdString()));
    }
    Q_INVOKABLE int moves() const { return m_moves; }

private:
    TempDir m_dir;
    Defaults m_defaults;
    FakeMountTable m_mounts;
    std::unique_ptr<MacStorage> m_storage;
    std::unique_ptr<StorageSettingsModel> m_model;
    MoveBlockers m_blockers;
    int m_moves = 0;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        installSymbolicIcons(*engine);
        m_desk = std::make_unique<Desk>();
        m_storage = std::make_unique<StorageDesk>();
        // The context doesn't own these objects; this class keeps them alive for the QML that uses
        // them.
        engine->rootContext()->setContextProperty(QStringLiteral("desk"), m_desk.get());
        engine->rootContext()->setContextProperty(QStringLiteral("storageDesk"), m_storage.get());
    }

private:
    std::unique_ptr<Desk> m_desk;
    std::unique_ptr<StorageDesk> m_storage;
};

} // namespace glyphory::test

// Expands to main(), which creates the Setup object and calls its slot by name, hence the need for
// Q_OBJECT and the moc include below.
QUICK_TEST_MAIN_WITH_SETUP(theme, glyphory::test::Setup)

#include "main.moc"
