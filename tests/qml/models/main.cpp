// The QML side of the list models: a small desk (an activity list with an upload and a render,
// a library of two lessons in a temporary folder, a desktop-side export queue with one lesson
// rendering and one waiting) handed to the QML tests as context properties.

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/desktop/ActivityListModel.h"
#include "core/desktop/ExportJobListModel.h"
#include "core/desktop/LessonListModel.h"
#include "core/desktopexport/MacExportQueue.h"
#include "core/exportjob/LessonRendering.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MountTable.h"
#include "core/support/Defaults.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UserFolders.h"

#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <QtQuickTest>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace glyphory::test {

// Reports 40 % of its first render and holds it until the queue stops it (at the end of the run),
// so the queue shows one lesson rendering and the next waiting.
class HeldRendering final : public LessonRendering {
public:
    LessonTiming timing(const std::filesystem::path&, int) override { return { 30, 300 }; }
    LessonRenderResult render(const LessonRenderRequest& request, const std::function<void(double)>& progress,
        std::stop_token stop) override
    {
        progress(0.4);
        std::unique_lock lock(m_mutex);
        m_held.wait(lock, stop, [this] { return m_released; });
        return { request.outDir, 0, true };
    }
    // Ends every render, also one that has not begun yet.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_held.notify_all();
    }
    void trim(const std::filesystem::path&, double) override { }
    void stitch(const std::vector<std::filesystem::path>&, const std::filesystem::path&) override { }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_held;
    bool m_released = false;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        m_dir = std::make_unique<TempDir>();
        m_defaults = std::make_unique<Defaults>(m_dir->path() / "settings.ini");
        m_calibration
            = std::make_unique<ExportCalibration>(ExportCalibration::Environment { *m_defaults, m_clock });
        m_activity = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { *m_calibration, m_clock }, quietActivityOptions(m_desktop));

        const auto lessons = m_dir->path() / "lessons";
        writeLibraryLesson(lessons, "First", Uuid::random(), 65, [](Project& p) { p.title = "Backlight"; });
        writeLibraryLesson(lessons, "Second", Uuid::random(), 5, [](Project& p) { p.title = "Rim light"; });
        m_library = std::make_unique<MacLessonLibrary>(
            *m_activity,
            [lessons] {
                return LibraryPlaces { { lessons }, lessons / "Exports", {} };
            },
            MacLessonLibrary::Options {});
        QEventLoop loop;
        QObject::connect(m_library.get(), &MacLessonLibrary::scanCompleted, &loop, &QEventLoop::quit);
        QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
        m_library->requestScan();
        loop.exec();

        const Uuid upload = Uuid::random();
        m_activity->updateLessonReceive(upload, "Lesson from iPad", 250, 1000);
        m_activity->begin(
            "mac:render", ExportActivity::Source::mac, Uuid::random(), std::nullopt, "Rim light");
        m_activity->markRendering("mac:render", std::nullopt, 0.5);

        MacExportQueue::Options queueOptions;
        queueOptions.exportsFolder = [lessons] { return lessons / "Exports"; };
        // Its rows go to a list of their own, so the activity rows above stay as they are.
        m_queueActivity = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { *m_calibration, m_clock }, quietActivityOptions(m_desktop));
        m_renderer = std::make_shared<HeldRendering>();
        m_queue = std::make_unique<MacExportQueue>(*m_library, *m_queueActivity, m_renderer,
            MacExportQueue::Environment { .defaults = *m_defaults,
                .mounts = MountTable::system(),
                .clock = Clock::system(),
                .isMoving = [] { return false; } },
            queueOptions);
        m_queue->exportLesson(lessons / "First.glyphory", MacExportOptions {});
        m_queue->exportLesson(lessons / "Second.glyphory", MacExportOptions {});

        m_activityModel = std::make_unique<ActivityListModel>(*m_activity);
        m_exportJobModel = std::make_unique<ExportJobListModel>(*m_queue);
        m_lessonModel = std::make_unique<LessonListModel>(*m_library);
        engine->rootContext()->setContextProperty(QStringLiteral("activityModel"), m_activityModel.get());
        engine->rootContext()->setContextProperty(QStringLiteral("lessonModel"), m_lessonModel.get());
        engine->rootContext()->setContextProperty(QStringLiteral("exportJobModel"), m_exportJobModel.get());
        // The render moves on while the tests watch.
        engine->rootContext()->setContextProperty(QStringLiteral("desk"), this);
    }

    // The held render is let go while the application (and its thread pool) still exists: the
    // pool waits for its tasks when the application ends, before this object goes.
    void cleanupTestCase()
    {
        m_renderer->release();
        m_exportJobModel.reset();
        m_queue.reset();
    }

    void startSending(double fraction) { m_activity->markSending("mac:render", fraction); }

private:
    IsolatedUserFolders m_folders;
    QuietDesktop m_desktop;
    test::ManualClock m_clock; // the activity lists' timers stay still
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ExportCalibration> m_calibration;
    std::unique_ptr<ExportActivityCenter> m_activity;
    std::unique_ptr<MacLessonLibrary> m_library;
    std::unique_ptr<ExportActivityCenter> m_queueActivity;
    std::shared_ptr<HeldRendering> m_renderer;
    std::unique_ptr<MacExportQueue> m_queue;
    std::unique_ptr<ActivityListModel> m_activityModel;
    std::unique_ptr<ExportJobListModel> m_exportJobModel;
    std::unique_ptr<LessonListModel> m_lessonModel;
};

} // namespace glyphory::test

QUICK_TEST_MAIN_WITH_SETUP(models, glyphory::test::Setup)

#include "main.moc"
