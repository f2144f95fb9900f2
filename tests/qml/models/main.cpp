// The QML side of the list models: a small desk (an activity list with an upload and a render,
// a library of two lessons in a temporary folder) handed to the QML tests as context properties.

#include "core/activity/ExportActivityCenter.h"
#include "core/desktop/ActivityListModel.h"
#include "core/desktop/LessonListModel.h"
#include "core/library/MacLessonLibrary.h"
#include "core/shared/ExportCalibration.h"
#include "core/support/Defaults.h"
#include "testing/QuietDesktop.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UserFolders.h"

#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <QtQuickTest>

#include <memory>

namespace glyphory::test {

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        m_dir = std::make_unique<TempDir>();
        m_defaults = std::make_unique<Defaults>(m_dir->path() / "settings.ini");
        m_calibration
            = std::make_unique<ExportCalibration>(ExportCalibration::Options { m_defaults.get(), {} });
        auto options = quietActivityOptions(m_desktop);
        options.calibration = m_calibration.get();
        m_activity = std::make_unique<ExportActivityCenter>(options);

        const auto lessons = m_dir->path() / "lessons";
        writeLibraryLesson(lessons, "First", Uuid::random(), 65, [](Project& p) { p.title = "Backlight"; });
        writeLibraryLesson(lessons, "Second", Uuid::random(), 5, [](Project& p) { p.title = "Rim light"; });
        MacLessonLibrary::Options libraryOptions;
        libraryOptions.places = [lessons] { return LibraryPlaces { { lessons }, lessons / "Exports", {} }; };
        libraryOptions.activity = m_activity.get();
        m_library = std::make_unique<MacLessonLibrary>(libraryOptions);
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

        m_activityModel = std::make_unique<ActivityListModel>(*m_activity);
        m_lessonModel = std::make_unique<LessonListModel>(*m_library);
        engine->rootContext()->setContextProperty(QStringLiteral("activityModel"), m_activityModel.get());
        engine->rootContext()->setContextProperty(QStringLiteral("lessonModel"), m_lessonModel.get());
        // The render moves on while the tests watch.
        engine->rootContext()->setContextProperty(QStringLiteral("desk"), this);
    }

    void startSending(double fraction) { m_activity->markSending("mac:render", fraction); }

private:
    IsolatedUserFolders m_folders;
    QuietDesktop m_desktop;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<ExportCalibration> m_calibration;
    std::unique_ptr<ExportActivityCenter> m_activity;
    std::unique_ptr<MacLessonLibrary> m_library;
    std::unique_ptr<ActivityListModel> m_activityModel;
    std::unique_ptr<LessonListModel> m_lessonModel;
};

} // namespace glyphory::test

QUICK_TEST_MAIN_WITH_SETUP(models, glyphory::test::Setup)

#include "main.moc"
