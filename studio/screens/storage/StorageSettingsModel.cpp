/*
 * Drives the storage sheet, keeping the folder picked for lessons apart from the one in effect
 * until a move is started. Changes reported by the storage object are passed on as grouped
 * signals, and some of them also start a new measurement. Measuring runs on pool threads with
 * copied paths, and its result returns to this object's thread before any member is written. The
 * destructor depends on that split: it raises the stop flag, then waits for the pool work but not
 * for the delivery.
 */
#include "studio/screens/storage/StorageSettingsModel.h"

#include "core/storage/MacStorage.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/Defaults.h"
#include "studio/screens/storage/StorageUsage.h"

#include <QtConcurrent>

#include <cstdio>

namespace glyphory {

namespace fs = std::filesystem;

// Any single condition is enough to refuse. A default MoveBlockers refuses nothing, which is how a
// model without a blockers callback is left with only the running move to check.
bool moveAllowed(bool isMoving, const MoveBlockers& b)
{
    return !(isMoving || b.recording || b.stoppingRecording || b.renderingOpenLesson || b.structuredExport
        || b.tabletExportWorking || b.libraryJobsUnfinished);
}

namespace {

QString text(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// Shown only until the first measurement arrives; later refreshes leave the previous lines in
// place while they work.
const QString calculating = QStringLiteral("Calculating…");

} // namespace

StorageSettingsModel::StorageSettingsModel(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
    , m_lessonUsage(calculating)
    , m_exportUsage(calculating)
{
    // Starting from the recorded destination lets the sheet offer an unfinished move again without
    // the folder being picked a second time.
    const auto pending = m_c.defaults.macLessonMigrationDestination();
    m_chosen = pending ? fs::path(*pending) : MacStoragePaths::lessonsFolder(m_c.defaults);
    // Both drives are checked directly here so the flags are right before the first background
    // measurement reports.
    m_lessonDriveConnected = MacStoragePaths::isDriveConnected(m_chosen, m_c.defaults, m_c.mounts);
    m_exportDriveConnected
        = MacStoragePaths::isDriveConnected(m_c.storage.exports(), m_c.defaults, m_c.mounts);
    m_moveEnabled = moveAllowed(m_c.storage.isMoving(), m_c.blockers ? m_c.blockers() : MoveBlockers {});

    // Whether a move is offered depends on the current folder as well as the chosen one, so both
    // signals go out. Usage is not measured again, because the lessons line follows the chosen
    // folder.
    connect(&m_c.storage, &MacStorage::lessonsChanged, this, [this] {
        Q_EMIT foldersChanged();
        Q_EMIT chosenLessonsChanged(); // whether the move is offered
    });
    connect(&m_c.storage, &MacStorage::exportsChanged, this, [this] {
        Q_EMIT foldersChanged();
        refreshUsage();
    });
    // The conditions are judged first so that the view reads an up-to-date moveEnabled. Usage is
    // measured again once the move has ended, not when it starts.
    connect(&m_c.storage, &MacStorage::isMovingChanged, this, [this] {
        refreshConditions();
        Q_EMIT moveStateChanged();
        if (!m_c.storage.isMoving())
            refreshUsage();
    });
    for (auto signal :
        { &MacStorage::completedChanged, &MacStorage::totalChanged, &MacStorage::movedBytesChanged,
            &MacStorage::totalBytesChanged, &MacStorage::errorChanged, &MacStorage::messageChanged })
        connect(&m_c.storage, signal, this, &StorageSettingsModel::moveStateChanged);
    refreshUsage();
}

StorageSettingsModel::~StorageSettingsModel()
{
    // The flag must be raised before the wait, otherwise closing the sheet could last as long as a
    // full measurement.
    m_stop->store(true);
    for (QFuture<void>& f : m_measuring)
        f.waitForFinished();
}

QString StorageSettingsModel::chosenLessons() const
{
    return text(m_chosen);
}

QString StorageSettingsModel::currentLessons() const
{
    return text(m_c.storage.lessons());
}

QString StorageSettingsModel::exports() const
{
    return text(m_c.storage.exports());
}

bool StorageSettingsModel::moveOffered() const
{
    // Standardised forms are compared so that a mere difference in spelling does not offer a move.
    return MacStoragePaths::standardizedPath(m_chosen)
        != MacStoragePaths::standardizedPath(m_c.storage.lessons());
}

bool StorageSettingsModel::moveEnabled() const
{
    return m_moveEnabled;
}

bool StorageSettingsModel::isMoving() const
{
    return m_c.storage.isMoving();
}

double StorageSettingsModel::moveCompleted() const
{
    return double(m_c.storage.completed());
}

double StorageSettingsModel::moveTotal() const
{
    // An empty plan still draws a bar against something.
    return double(std::max<std::int64_t>(m_c.storage.total(), 1));
}

QString StorageSettingsModel::moveProgressText() const
{
    char buffer[160];
    // Megabytes are decimal: 2,500,000 bytes print as "2.5 MB". snprintf keeps the text within the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "%lld of %lld · %.1f MB of %.1f MB",
        (long long)m_c.storage.completed(), (long long)m_c.storage.total(),
        double(m_c.storage.movedBytes()) / 1e6, double(m_c.storage.totalBytes()) / 1e6);
    return QString::fromUtf8(buffer);
}

QString StorageSettingsModel::error() const
{
    return m_c.storage.errorText();
}

QString StorageSettingsModel::message() const
{
    return m_c.storage.messageText();
}

QUrl StorageSettingsModel::dialogFolder(bool lessons) const
{
    const fs::path folder = lessons ? m_chosen : m_c.storage.exports();
    // Asks about the drive afresh instead of using the stored flag, which is only as recent as the
    // last finished measurement.
    if (!MacStoragePaths::isDriveConnected(folder, m_c.defaults, m_c.mounts))
        return {};
    return QUrl::fromLocalFile(text(folder));
}

void StorageSettingsModel::setChosen(fs::path folder)
{
    if (folder == m_chosen)
        return;
    m_chosen = std::move(folder);
    Q_EMIT chosenLessonsChanged();
    refreshUsage();
}

void StorageSettingsModel::chooseLessons(const QUrl& folder)
{
    if (m_c.storage.isMoving() || !folder.isLocalFile())
        return;
    setChosen(fs::path(folder.toLocalFile().toStdString()));
}

void StorageSettingsModel::chooseExports(const QUrl& folder)
{
    if (m_c.storage.isMoving() || !folder.isLocalFile())
        return;
    // Nothing is emitted here: the exportsChanged handler set up in the constructor updates the
    // folder text and the usage.
    m_c.storage.setExportsFolder(fs::path(folder.toLocalFile().toStdString()));
}

void StorageSettingsModel::moveLessons()
{
    // The stored flag can lag behind the blockers callback, so it is judged again right before the
    // move is handed over.
    refreshConditions();
    if (!m_moveEnabled || !moveOffered() || !m_c.moveLessons)
        return;
    m_c.moveLessons(m_chosen);
}

void StorageSettingsModel::refreshConditions()
{
    const bool enabled = moveAllowed(m_c.storage.isMoving(), m_c.blockers ? m_c.blockers() : MoveBlockers {});
    if (enabled != m_moveEnabled) {
        m_moveEnabled = enabled;
        Q_EMIT moveStateChanged();
    }
}

void StorageSettingsModel::refreshUsage()
{
    // If refresh 1 is slow and refresh 2 starts meanwhile, the counter stands at 2, and the late
    // result carrying 1 is dropped.
    const int generation = ++m_generation;
    Q_EMIT usageChanged();
    // The worker gets copies of the paths, since m_chosen may change on the main thread while it
    // runs.
    const fs::path lessons = m_chosen;
    const fs::path exports = m_c.storage.exports();
    // Pointers are taken so that the by-value capture below does not copy the objects. They stay
    // valid because the destructor waits for the worker.
    const Defaults* defaults = &m_c.defaults;
    const MountTable* mounts = &m_c.mounts;
    struct Lines {
        QString lessons, exports;
        bool lessonsConnected = true, exportsConnected = true;
    };
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    // Finished measurements are dropped here so the list does not grow with every refresh.
    std::erase_if(m_measuring, [](const QFuture<void>& f) { return f.isFinished(); });
    QFuture<Lines> work = QtConcurrent::run([=] {
        Lines l;
        l.lessonsConnected = MacStoragePaths::isDriveConnected(lessons, *defaults, *mounts);
        l.exportsConnected = MacStoragePaths::isDriveConnected(exports, *defaults, *mounts);
        l.lessons = QString::fromStdString(storageUsageText(lessons, *defaults, *mounts, stop.get()));
        l.exports = QString::fromStdString(storageUsageText(exports, *defaults, *mounts, stop.get()));
        return l;
    });
    // Only the measurement is waited for on destruction: the continuation needs this thread.
    m_measuring.push_back(QFuture<void>(work));
    // Passing this as context runs the continuation on the model's thread and drops it if the
    // model is destroyed first.
    work.then(this, [this, generation](const Lines& l) {
        // A later refresh owns the lines now.
        if (generation != m_generation)
            return;
        // Lines and drive flags are stored together before the one signal, so the view does not
        // see a mix of two measurements.
        m_lessonUsage = l.lessons;
        m_exportUsage = l.exports;
        m_lessonDriveConnected = l.lessonsConnected;
        m_exportDriveConnected = l.exportsConnected;
        Q_EMIT usageChanged();
    });
}

} // namespace glyphory
