#pragma once
// The desktop's view of the recorded lessons on disk: one MacLesson per bundle in the lesson
// roots, newest first, a thumbnail per lesson, rename and move to the Trash.
//
// Main thread only. Scans run off the main thread (LessonScan.h) and are coalesced: at most one
// runs at a time, any number of requests during it cause exactly one more, and consecutive
// scans are at least `scanSpacing` apart. Properties notify only when their value changes.

#include "core/library/LessonScan.h"
#include "core/library/MacLesson.h"
#include "core/support/Error.h"

#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace glyphory {

class Defaults;
class ExportActivityCenter;
class MountTable;

// A refusal or failure of a library operation; what() is the sentence.
class LibraryError : public Error {
public:
    explicit LibraryError(const std::string& sentence)
        : Error(sentence)
    { }
};

// What the library asks of the recording session: its open lesson and whether it records.
struct SessionView {
    std::optional<std::filesystem::path> bundle;
    bool isRecording = false;
    bool isStopping = false;
};

class MacLessonLibrary final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    // Rendered or cached thumbnail frames of a bundle (the thumbnail cache); empty when none.
    using ThumbnailSource = std::function<QFuture<std::vector<QImage>>(const std::filesystem::path& bundle)>;
    // Sets (or with none clears) a lesson's title in its "project.json"; throws on failure.
    using TitleWriter
        = std::function<void(const std::filesystem::path& bundle, const std::optional<std::string>& title)>;

    // Where the lessons are, read again at each scan (on the main thread).
    using PlacesSource = std::function<LibraryPlaces()>;

    struct Options {
        ThumbnailSource thumbnails; // no thumbnails when none
        TitleWriter writeTitle; // ProjectBundle::updateProject when none
        std::chrono::milliseconds scanSpacing { 250 };
    };

    // `activity` must outlive the library.
    MacLessonLibrary(ExportActivityCenter& activity, PlacesSource places, Options options);
    ~MacLessonLibrary() override;

    // The roots, the exports folder and the drive check of these settings and mounts, which
    // must outlive the library.
    static PlacesSource placesOf(const Defaults& defaults, const MountTable& mounts);

    const std::vector<MacLesson>& lessons() const { return m_lessons; }
    const std::map<std::filesystem::path, QImage>& thumbnails() const { return m_thumbnails; }
    const std::optional<std::string>& lastError() const { return m_lastError; }
    QString lastErrorText() const { return QString::fromStdString(m_lastError.value_or(std::string())); }
    bool scanning() const { return m_scanning; }
    // How many scans have completed (for views that wait for the first).
    int completedScans() const { return m_completedScans; }
    const MacLesson* lesson(const std::filesystem::path& url) const;

    void requestScan();
    QCoro::Task<void> thumbnail(MacLesson lesson);
    std::optional<std::string> trashBlockReason(const MacLesson& lesson, const SessionView& session) const;
    // Throws LibraryError with the block reason, or the Trash's own failure.
    QCoro::Task<void> moveToTrash(MacLesson lesson, SessionView session);
    // Never throws: a failure sets lastError.
    QCoro::Task<void> rename(MacLesson lesson, std::string title);

    // A successful export marks its lesson exported at once (without a scan).
    void markExported(const std::filesystem::path& url);
    // The trash of a lesson forgets everything else keyed by it (the export queue listens).
    std::function<void(const std::filesystem::path&)> onLessonTrashed;

Q_SIGNALS:
    void lessonsChanged();
    void thumbnailsChanged();
    void lastErrorChanged();
    void scanningChanged();
    void scanCompleted();

private:
    void startScan();
    void applySnapshot(std::vector<MacLesson> lessons);
    void setLastError(std::optional<std::string> text);
    void setLessons(std::vector<MacLesson> lessons);

    Options m_options;
    PlacesSource m_places;
    ExportActivityCenter& m_activity;
    std::shared_ptr<LessonDurationCache> m_durations;
    std::vector<MacLesson> m_lessons;
    std::map<std::filesystem::path, QImage> m_thumbnails;
    std::optional<std::string> m_lastError;
    bool m_scanRequested = false;
    bool m_scanning = false; // a scan or its pause after it is under way
    int m_completedScans = 0;
    // The scan in flight reads the places' collaborators (the settings, the mount table): the
    // library waits for it before it goes, so none of them is read after its owner is gone.
    QFuture<std::vector<MacLesson>> m_scan;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace glyphory
