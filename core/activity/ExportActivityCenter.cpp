// The centre's own part: construction and what it shows in the file manager.

#include "core/activity/ExportActivityCenter.h"

#include "core/activity/DBusDesktop.h"

namespace glyphory {

namespace {
// One of the two must be set. The constructor ensures it by making its own object exactly when
// none was given.
template<class T> T& given(T* given, const std::unique_ptr<T>& own)
{
    return given ? *given : *own;
}
} // namespace

// Members are built in the order the header declares them, not the order written here. The owned
// desktop objects must come first, since later members take references to them. The rows receive
// m_timers before it is constructed, so their constructor may keep that reference but not use it.
ExportActivityCenter::ExportActivityCenter(Environment environment, Options options)
    : m_ownLauncher(options.launcher ? nullptr : std::make_unique<DBusLauncherEntry>())
    , m_ownSink(options.notificationSink ? nullptr : std::make_unique<DBusNotificationSink>())
    , m_ownRevealer(options.revealer ? nullptr : std::make_unique<DBusFileRevealer>())
    , m_calibration(environment.calibration)
    , m_notifications(std::make_unique<ExportNotifications>(
          given(options.notificationSink, m_ownSink), given(options.revealer, m_ownRevealer)))
    , m_lessons(*this)
    , m_rows(*this, environment.clock, given(options.launcher, m_ownLauncher), m_lessons, m_timers)
    , m_timers(*this, environment.clock, m_rows)
    , m_reports({
          .clock = environment.clock,
          .calibration = environment.calibration,
          .notifications = *m_notifications,
          .rows = m_rows,
          .timers = m_timers,
          .lessonTitle = std::move(options.lessonTitle),
          .lessonTransferFailed = onLessonTransferFailed,
      })
{ }

// Members go in reverse order, so the owned desktop objects outlive the parts that refer to them.
ExportActivityCenter::~ExportActivityCenter() = default;

void ExportActivityCenter::revealInFinder(const ExportActivity& row)
{
    // A finished video wins over the lesson bundle; a row with neither does nothing.
    if (const auto* done = std::get_if<ExportActivity::Done>(&row.stage))
        m_notifications->revealInFinder(done->url);
    else if (row.lessonURL)
        m_notifications->revealInFinder(*row.lessonURL);
}

} // namespace glyphory
