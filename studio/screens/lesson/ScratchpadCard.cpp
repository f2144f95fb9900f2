/*
 * Checks a lesson for note ink and fetches its picture on worker threads, then brings each answer
 * back to the card's own thread. Setting a path starts refresh, which clears the card, runs the
 * ink check and, only if there is ink, the snapshot step; saveTo copies the file that step found.
 * Workers get copies of paths and functions and never touch the card's members. The generation
 * counter tells a current answer from one belonging to an earlier refresh.
 */
#include "studio/screens/lesson/ScratchpadCard.h"

#include "core/activity/DBusDesktop.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"
#include "render/thumbs/ScratchpadSnapshot.h"
#include "studio/screens/lessons/ScratchpadSave.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QtConcurrent>

#include <variant>

Q_LOGGING_CATEGORY(lcScratchpadCard, "app.glyphory.studio.lesson.scratchpad")

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// Workers turn exceptions into this value because a QFuture continuation that takes a plain result
// is skipped when the future holds an exception.
struct Failure {
    QString sentence;
};

QString sentenceOf(const std::exception& e)
{
    // The fallback keeps the sentence non-empty, since an empty m_error means no error.
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("The scratchpad could not be read.") : text;
}

struct Picture {
    fs::path url;
    QByteArray bytes;
};
using InkAnswer = std::variant<bool, Failure>;
using PictureAnswer = std::variant<std::monostate, Picture, Failure>;

} // namespace

bool scratchpadHasInk(const fs::path& bundle)
{
    const LessonContents contents = ProjectBundle(bundle).loadContents();
    for (const Stroke& stroke : contents.strokes)
        if (std::holds_alternative<NotePane>(stroke.pane) && !stroke.isPointer && !stroke.tRemoved)
            return true;
    return false;
}

ScratchpadCard::ScratchpadCard(QObject* parent)
    : ScratchpadCard(Parts {}, parent)
{ }

ScratchpadCard::ScratchpadCard(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
    // Each part is filled in separately, so a caller can replace one and keep the defaults for the
    // rest.
    if (!m_parts.hasInk)
        m_parts.hasInk = scratchpadHasInk;
    if (!m_parts.snapshot)
        m_parts.snapshot = [](const fs::path& bundle) { return ScratchpadSnapshot::url(bundle); };
    if (!m_parts.revealer)
        m_parts.revealer = std::make_shared<DBusFileRevealer>();
}

ScratchpadCard::~ScratchpadCard() = default;

void ScratchpadCard::setLessonPath(const QString& path)
{
    // Setting the same path does not read the lesson again; that takes a direct call to refresh().
    if (path == m_lessonPath)
        return;
    m_lessonPath = path;
    Q_EMIT lessonPathChanged();
    refresh();
}

void ScratchpadCard::setLessonName(const QString& name)
{
    if (name == m_lessonName)
        return;
    m_lessonName = name;
    Q_EMIT lessonNameChanged();
}

QString ScratchpadCard::suggestedName() const
{
    return ScratchpadSave::suggestedName(m_lessonName);
}

QUrl ScratchpadCard::saveFolder() const
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The Pictures location may name a folder that does not exist, so the home folder takes its
    // place.
    return QUrl::fromLocalFile(pictures.isEmpty() || !QDir(pictures).exists() ? QDir::homePath() : pictures);
}

// Replaces the whole picture state and emits once the fields agree. m_png must be stored before
// the URL is built from it. A picture that fails to decode leaves the URL empty while ready() is
// true, so it can still be saved.
void ScratchpadCard::set(bool hasInk, std::optional<fs::path> png, QImage thumbnail)
{
    m_hasInk = hasInk;
    m_png = std::move(png);
    m_thumbnail = std::move(thumbnail);
    // A new URL for each picture, so the view never shows an older one from its cache.
    m_thumbnailUrl = m_thumbnail.isNull() || !m_png ? QUrl() : [this] {
        QUrl url = QUrl::fromLocalFile(QString::fromStdString(m_png->string()));
        url.setQuery(QStringLiteral("v=%1").arg(m_generation));
        return url;
    }();
    Q_EMIT changed();
}

void ScratchpadCard::setError(QString error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT changed();
}

void ScratchpadCard::refresh()
{
    // Raised even for an empty path, so answers still on their way for the previous lesson become
    // stale. If a refresh holds 4 and another raises the counter to 5, the first one's ink answer
    // is dropped.
    const std::uint64_t generation = ++m_generation;
    set(false, std::nullopt, {});
    if (m_lessonPath.isEmpty()) {
        Q_EMIT refreshEnded();
        return;
    }
    const fs::path bundle = m_lessonPath.toStdString();
    auto hasInk = m_parts.hasInk;
    QtConcurrent::run([bundle, hasInk]() -> InkAnswer {
        try {
            return hasInk(bundle);
        } catch (const std::exception& e) {
            return Failure { sentenceOf(e) };
        }
    }).then(this, [this, bundle, generation](const InkAnswer& answer) {
        if (const auto* failure = std::get_if<Failure>(&answer)) {
            // The card stays hidden, so its line would never be seen: say it in the log too.
            qCWarning(lcScratchpadCard, "Scratchpad ink check failed bundle=%s reason=%s", bundle.c_str(),
                qPrintable(failure->sentence));
            setError(failure->sentence);
            Q_EMIT refreshEnded();
            return;
        }
        // A stale answer ends without refreshEnded; the newer refresh reports for itself.
        if (generation != m_generation)
            return;
        // With ink the card appears at this point, but ready() stays false until the picture
        // arrives.
        const bool ink = std::get<bool>(answer);
        set(ink, std::nullopt, {});
        if (!ink) {
            Q_EMIT refreshEnded();
            return;
        }
        auto snapshot = m_parts.snapshot;
        QtConcurrent::run([bundle, snapshot]() -> PictureAnswer {
            try {
                const auto url = snapshot(bundle);
                if (!url)
                    return std::monostate {};
                const std::string bytes = readWholeFile(*url);
                // QByteArray copies the data here, so the answer does not depend on the local
                // string.
                return Picture { *url, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())) };
            } catch (const std::exception& e) {
                return Failure { sentenceOf(e) };
            }
        }).then(this, [this, generation](const PictureAnswer& picture) {
            // A failure at this step leaves hasInk as it is, so a current refresh keeps the card
            // visible with the sentence on it.
            if (const auto* failure = std::get_if<Failure>(&picture)) {
                setError(failure->sentence);
                Q_EMIT refreshEnded();
                return;
            }
            // Checked again because the lesson may have changed while the snapshot was being made.
            if (generation != m_generation)
                return;
            // If the snapshot step finds no picture, the card is hidden again despite the ink.
            if (const auto* found = std::get_if<Picture>(&picture)) {
                set(true, found->url, QImage::fromData(found->bytes, "PNG"));
                setError({});
            } else {
                set(false, std::nullopt, {});
            }
            Q_EMIT refreshEnded();
        });
    });
}

void ScratchpadCard::saveTo(const QUrl& destination)
{
    // Returns without saveEnded, as no save was started.
    if (!m_png || !destination.isLocalFile())
        return;
    // Copied so that a refresh clearing m_png during the save does not affect it.
    const fs::path source = *m_png;
    const fs::path target = destination.toLocalFile().toStdString();
    QtConcurrent::run([source, target]() -> std::optional<QString> {
        try {
            // The source is read in full before the write begins, so a failed read leaves the
            // target untouched.
            writeFileAtomically(target, readWholeFile(source));
            return std::nullopt;
        } catch (const std::exception& e) {
            return sentenceOf(e);
        }
    }).then(this, [this](const std::optional<QString>& failure) {
        if (failure) {
            setError(*failure);
        } else {
            setError({});
            if (!m_saved) {
                m_saved = true;
                Q_EMIT changed();
            }
        }
        Q_EMIT saveEnded();
    });
}

void ScratchpadCard::reveal()
{
    // The constructor supplied a revealer if none was given, so only the picture needs checking.
    if (m_png)
        m_parts.revealer->reveal(m_png->string());
}

} // namespace glyphory
