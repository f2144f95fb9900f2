/*
 * Saves a lesson's scratchpad picture in two steps, with the user's choice of a place between
 * them. save() makes the picture on a pool thread and emits its path with a suggested name;
 * copyTo() takes that path back with the chosen place and copies the file, again on a pool thread.
 * The object remembers nothing between the two calls, so the caller carries the path across. In
 * both steps the worker returns errors as values, and the signals come from a continuation tied to
 * this object.
 */
#include "studio/screens/lessons/ScratchpadSave.h"

#include "core/support/AtomicFile.h"
#include "core/support/FileNames.h"
#include "core/support/SafeRead.h"
#include "render/thumbs/ScratchpadSnapshot.h"

#include <QDir>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QtConcurrent>

#include <string>
#include <variant>

namespace glyphory {

namespace fs = std::filesystem;

namespace {
// What the snapshot step gave: a picture, none, or a failure's sentence.
struct Failure {
    std::string sentence;
};
using SnapshotAnswer = std::variant<std::monostate, fs::path, Failure>;

// The sentence of a failure, never empty.
std::string sentenceOf(const std::exception& e)
{
    const std::string text = e.what();
    return text.empty() ? std::string("The scratchpad could not be saved.") : text;
}
} // namespace

ScratchpadSave::ScratchpadSave(Snapshot snapshot, QObject* parent)
    : QObject(parent)
    , m_snapshot(std::move(snapshot))
{
    if (!m_snapshot)
        m_snapshot = [](const fs::path& bundle) { return ScratchpadSnapshot::url(bundle); };
    // Handed to QML without a parent: it belongs to the application, never to QML's GC.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

ScratchpadSave::~ScratchpadSave()
{
    *m_alive = false;
}

QUrl ScratchpadSave::folder() const
{
    // The platform can name a pictures folder that does not exist, so the folder itself is tested
    // as well as the name.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QUrl::fromLocalFile(pictures.isEmpty() || !QDir(pictures).exists() ? QDir::homePath() : pictures);
}

QString ScratchpadSave::suggestedName(const QString& title)
{
    return QString::fromStdString(safeFileNameText(title.toStdString())) + QStringLiteral(" Scratchpad.png");
}

void ScratchpadSave::save(const QString& bundlePath, const QString& title)
{
    const fs::path bundle = bundlePath.toStdString();
    // The worker gets its own copy of the callable and never touches this object, which may be
    // destroyed while the snapshot runs.
    auto snapshot = m_snapshot;
    // The snapshot may render the whole note page: never on the main thread.
    QtConcurrent::run([bundle, snapshot]() -> SnapshotAnswer {
        // An exception leaving the worker would skip the continuation below, and the view would
        // get no answer at all.
        try {
            if (auto picture = snapshot(bundle))
                return *picture;
            return std::monostate {};
        } catch (const std::exception& e) {
            return Failure { sentenceOf(e) };
        }
    }).then(this, [this, title](const SnapshotAnswer& answer) {
        if (const auto* picture = std::get_if<fs::path>(&answer))
            Q_EMIT chooseDestination(QString::fromStdString(picture->string()), suggestedName(title));
        else if (const auto* failure = std::get_if<Failure>(&answer))
            Q_EMIT alert(QString::fromStdString(failure->sentence));
        else
            Q_EMIT alert(QString::fromLatin1(emptyText));
    });
}

void ScratchpadSave::copyTo(const QString& picture, const QUrl& destination)
{
    // A destination that is not a file URL, such as a bare path, is used as its text. An empty one
    // ends the call with no signal.
    const QString local = destination.isLocalFile() ? destination.toLocalFile() : destination.toString();
    if (local.isEmpty())
        return;
    const fs::path source = picture.toStdString();
    const fs::path target = local.toStdString();
    QtConcurrent::run([source, target]() -> std::optional<std::string> {
        try {
            writeFileAtomically(target, readWholeFile(source));
            return std::nullopt;
        } catch (const std::exception& e) {
            return sentenceOf(e);
        }
    }).then(this, [this, local](const std::optional<std::string>& failure) {
        if (failure)
            Q_EMIT alert(QString::fromStdString(*failure));
        else
            Q_EMIT saved(local);
    });
}

} // namespace glyphory
