/*
 * Builds the lesson screen over one lazily made audio engine and swaps it as the shown lesson
 * changes. refresh asks the callback which lesson to show and compares it by url with the one on
 * display; only a difference leads to makeScreen, which wires a proxy movie and a preview model to
 * the engine's mixer, clock and sound. Screens get no QObject parent, so the host deletes them
 * itself, both on a swap and at its own end.
 */
#include "studio/screens/lesson/LessonScreenHost.h"

#include "preview/engine/AudioOutput.h"
#include "preview/engine/PlaybackMixer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/look/LessonPreviewProxy.h"
#include "preview/look/PreviewProxyMovie.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PreviewAudioCache.h"
#include "preview/sound/PreviewSound.h"
#include "studio/screens/lesson/FileSharing.h"
#include "studio/screens/lesson/LessonScreen.h"

#include <QLoggingCategory>

namespace glyphory::studio {

namespace {
Q_LOGGING_CATEGORY(lcPreview, "app.glyphory.studio.Preview")
} // namespace

// Member order matters: output and sound are built from mixer and clock, so those two are declared
// first and destroyed last. The destructor stops the output while all four still exist.
struct LessonScreenHost::Engine {
    explicit Engine(preview::PlaybackRegistry& registry)
        : output(preview::makeAudioOutput(
            mixer, clock, [](const QString& line) { qCInfo(lcPreview).noquote() << line; }))
        , sound { mixer, clock, registry, preview::previewAudioCacheFolder() }
    { }
    ~Engine() { output->stop(); }
    preview::PlaybackMixer mixer;
    preview::SystemPreviewClock clock { Clock::system() };
    std::unique_ptr<preview::AudioOutput> output;
    preview::PreviewSound sound;
};

LessonScreenHost::LessonScreenHost(Collaborators c, QObject* parent)
    : QObject(parent)
    , m_c(std::move(c))
    , m_sharing(std::make_unique<FileSharing>())
{ }

LessonScreenHost::~LessonScreenHost()
{
    // Deleted at once because this body runs before m_engine is destroyed, and the screen's model
    // holds pointers to the engine's clock and sound.
    if (m_screen) {
        m_screen->leave();
        delete m_screen.data();
    }
}

QObject* LessonScreenHost::screenObject() const
{
    return m_screen.data();
}

std::unique_ptr<LessonScreen> LessonScreenHost::makeScreen(const MacLesson& lesson)
{
    if (!m_engine)
        m_engine = std::make_unique<Engine>(m_c.playback);
    auto proxy = std::make_unique<preview::PreviewProxyMovie>(
        [](const preview::ProxyRenderJob& job) {
            return preview::LessonPreviewProxy::render(
                job.bundle, job.orientation, job.removePenTaps, preview::LessonPreviewProxy::preview,
                [&job](const std::string& line) {
                    if (job.log)
                        job.log(QString::fromStdString(line));
                },
                job.progress, job.cancel);
        },
        preview::moviePlayers(m_engine->mixer, m_engine->clock), m_c.playback, m_engine->clock);
    preview::PreviewCollaborators parts;
    parts.proxy = proxy.get();
    parts.clock = &m_engine->clock;
    parts.sound = &m_engine->sound;
    auto model = std::make_unique<preview::LessonPreviewModel>(parts);
    // The model needs the proxy at construction and the proxy needs the model, so this second link
    // can only be made afterwards.
    proxy->setModel(model.get());
    return std::make_unique<LessonScreen>(
        LessonScreen::Collaborators { m_c.queue, m_c.activity, m_c.revealer, *m_sharing, m_c.playback },
        lesson, std::move(model), std::move(proxy));
}

void LessonScreenHost::refresh()
{
    const std::optional<MacLesson> shown = m_c.shownLesson ? m_c.shownLesson() : std::nullopt;
    if (m_screen && shown && shown->url == m_screen->lesson().url)
        return;
    if (!m_screen && !shown)
        return;
    // The new screen is in place before the signal, so a handler reading screenObject already gets
    // it, or null.
    QPointer<LessonScreen> old = m_screen;
    m_screen = shown ? makeScreen(*shown).release() : nullptr;
    Q_EMIT screenChanged();
    if (old) {
        old->leave();
        // The view may still hold it for the rest of this event.
        old->deleteLater();
    }
}

} // namespace glyphory::studio
