#pragma once
// The tablet export service as the export benches run it: a work folder with its lessons and
// exports folders, settings pointing there, storage, a quiet activity list, and the link twin
// acknowledging at once. The bench fills the service's file steps and renderer, then starts it.

#include "bench/ExportBenchDesk.h"
#include "bench/ExportLinkTwin.h"
#include "bench/support/BenchSupport.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/storage/MacStorage.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/tabletexport/MacExportService.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"

#include <QObject>

#include <filesystem>
#include <memory>
#include <string>

namespace glyphory::bench {

struct ExportServiceDesk {
    WorkFolder work;
    std::filesystem::path lessons = work.path() / "Lessons";
    std::filesystem::path exports = work.path() / "Exports";
    Defaults defaults { work.path() / "settings.ini" };
    std::unique_ptr<MacStorage> storage;
    ExportCalibration calibration { { defaults, Clock::system() } };
    test::QuietDesktop quiet;
    std::unique_ptr<ExportActivityCenter> activity;
    AckingLink link;
    // The link the service is started on: the twin above unless the bench sets another first.
    ExportLink* serviceLink = &link;
    std::unique_ptr<MacExportService> service;
    int ended = 0; // jobs the service has ended

    explicit ExportServiceDesk(const std::string& workName)
        : work(workName)
    {
        std::filesystem::create_directories(lessons);
        std::filesystem::create_directories(exports);
        defaults.setMacLessonsFolder(lessons.string());
        defaults.setMacExportsFolder(exports.string());
        storage = std::make_unique<MacStorage>(defaults, MountTable::system());
        ExportActivityCenter::Options activityOptions;
        activityOptions.launcher = &quiet;
        activityOptions.notificationSink = &quiet;
        activity = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { calibration, Clock::system() }, activityOptions);
    }

    // Starts the service with the bench's file steps and renderer; the desk supplies the rest.
    void startService(MacExportService::Options options)
    {
        service = std::make_unique<MacExportService>(*serviceLink,
            MacExportService::Environment { *activity, *storage, defaults, Clock::system() },
            std::move(options));
        QObject::connect(service.get(), &MacExportService::jobEnded, [this](const QString&) { ++ended; });
    }
};

} // namespace glyphory::bench
