/*
 * Replaces the lesson in the shared preview state. load() clears the old one with stopAll(), then
 * builds the scene on a pool thread while the narration coroutine runs beside it; the scene goes
 * into a new engine, its look is copied into the state, a first frame is requested, and the
 * processed sound comes last. Code after a wait first checks that the model lives and that
 * loadGeneration is still the one it started with, since stopAll() raises that number and so
 * retires whatever is pending.
 */
#include "preview/model/PreviewLoader.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/MainWork.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/model/PoolSerialQueue.h"
#include "preview/model/PreviewFrameRequests.h"
#include "preview/model/PreviewProcessedSound.h"
#include "preview/model/PreviewTransport.h"
#include "preview/sound/PreviewLog.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <variant>

namespace glyphory::preview {

namespace {

PreviewSceneResult buildScene(const std::filesystem::path& bundle, RenderOptions::Orientation orientation)
{
    LessonSceneOptions options;
    options.bundleURL = bundle;
    options.swipeEasing = Swipe::Easing::spring;
    options.outputHeight = 144;
    options.orientation = orientation;
    options.maxPhotoPixels = 256;
    options.fastPreview = true;
    options.skipStageFit = true;
    PreviewSceneResult result;
    // Built outside the try block, so a scene that cannot be loaded fails the whole build, while
    // an unreadable project only loses the source count.
    auto scene = std::make_shared<const LessonScene>(options);
    try {
        result.sourceCount = int(ProjectBundle(bundle).loadProject().sources.size());
    } catch (const std::exception&) {
        result.sourceCount = 0; // the scene is loaded; the count only feeds a log line
    }
    // Computed here on the building thread, so the main thread can publish a frame state before
    // the engine has drawn anything.
    result.firstFrame = scene->frame(scene->startT());
    result.scene = std::move(scene);
    return result;
}

} // namespace

PreviewSceneResult buildPreviewScene(
    const std::filesystem::path& bundle, RenderOptions::Orientation orientation)
{
    // The model builds on a pool thread already; a command or a test calls from its main thread,
    // where QImage would fan the photos' conversions out across the pool.
    return PoolSerialQueue::run([&] { return buildScene(bundle, orientation); });
}

QCoro::Task<void> PreviewLoader::load(
    std::filesystem::path lessonURL, RenderOptions::Orientation orientation, bool removePenTaps)
{
    // Held in the coroutine frame: the section stays open across the waits and closes on every
    // path, also when the model goes while a wait is pending.
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.load");
    // `this` is used only while the model (which owns it) is alive.
    QPointer<QObject> self(&s.model);
    // Must come before the generation is captured below: it raises loadGeneration, and a number
    // read earlier would make this load look outdated at its first check.
    stopAll();
    s.audioLoadStarted = s.clock->now();
    m_frames.restartReports();
    s.audioTransition = std::make_shared<PreviewAudioTransition>();
    s.orientation = orientation;
    s.removePenTaps = removePenTaps;
    const std::uint64_t generation = s.loadGeneration;
    const double start = s.clock->now();
    s.log(QStringLiteral("Preview scene load start"), false);

    // Shared rather than local, because the narration coroutine can still be running after this
    // one has returned early.
    auto narrationCancelled = std::make_shared<bool>(false);
    // A QCoro task starts when it is called, so the narration runs to its first wait here and is
    // made alongside the scene; awaiting it further down only joins it.
    QCoro::Task<void> narrating = narration(self, generation, lessonURL, removePenTaps, narrationCancelled);

    using SceneOutcome = std::variant<PreviewSceneResult, QString>;
    // The worker gets copies of the builder and its arguments and reads nothing from the state.
    // Exceptions are turned into text here, so a failure arrives as the second variant alternative
    // instead of being thrown out of the wait.
    QFuture<SceneOutcome> sceneTask = QtConcurrent::run(
        [builder = s.collaborators.sceneBuilder, lessonURL, orientation]() -> SceneOutcome {
            try {
                return builder(lessonURL, orientation);
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            } catch (...) {
                return QStringLiteral("The lesson cannot be loaded.");
            }
        });
    SceneOutcome outcome = co_await sceneTask;
    if (!self) {
        *narrationCancelled = true;
        co_return;
    }

    // The error is shown only if this load is still the current one; a newer load has already
    // cleared loadError for itself.
    if (const auto* failure = std::get_if<QString>(&outcome)) {
        if (s.loadGeneration == generation) {
            s.assign(s.loadError, *failure, &LessonPreviewModel::loadErrorChanged);
            s.log(QStringLiteral("Preview scene load failed reason=") + *failure, false);
        }
        // The narration keeps playing: wait for it so its player is installed by this load.
        co_await narrating;
        co_return;
    }
    if (s.loadGeneration != generation) {
        *narrationCancelled = true;
        co_return;
    }

    PreviewSceneResult result = std::move(std::get<PreviewSceneResult>(outcome));
    // The local pointer keeps the engine alive through the wait on setScene(), during which
    // stopAll() may drop the one in the state.
    auto engine = PreviewRenderEngine::make([](const std::string& line) { logPreview(line); });
    s.engine = engine;
    Q_EMIT s.model.engineChanged();
    const bool selfieOpened = co_await engine->setScene(result.scene);
    if (!self || s.loadGeneration != generation) {
        *narrationCancelled = true;
        co_return;
    }

    const LessonScene& scene = *result.scene;
    // Published only after the engine has taken the scene, so code that finds s.scene set can rely
    // on the engine having it too.
    s.scene = result.scene;
    Q_EMIT s.model.sceneChanged();
    // The scene's length replaces one the narration may have set earlier: with a narration of 61 s
    // and a scene of 60 s, 60 stays. A length that is not positive becomes 0, and request() then
    // asks for no frames.
    s.assign(s.duration, scene.duration() > 0 ? scene.duration() : 0.0, &LessonPreviewModel::durationChanged);
    const SceneLook& look = scene.look();
    s.assign(s.selfiePlacement, look.selfiePlacement, &LessonPreviewModel::selfiePlacementChanged);
    s.assign(s.stageStyle, look.stageStyle, &LessonPreviewModel::stageStyleChanged);
    s.assign(s.cardShadow, look.cardShadow, &LessonPreviewModel::cardShadowChanged);
    s.assign(s.inkShadow, look.inkShadow, &LessonPreviewModel::inkShadowChanged);
    s.assign(s.aspect, look.aspect, &LessonPreviewModel::aspectChanged);
    s.assign(s.tallLayout, look.tallLayout, &LessonPreviewModel::tallLayoutChanged);
    s.assign(s.tallStyle, look.tallStyle, &LessonPreviewModel::tallStyleChanged);
    s.assign(s.selfieSize, look.selfieSize, &LessonPreviewModel::selfieSizeChanged);
    s.assign(s.selfieMirrored, look.selfieMirrored, &LessonPreviewModel::selfieMirroredChanged);
    s.assign(s.selfieUpsideDown, look.selfieUpsideDown, &LessonPreviewModel::selfieUpsideDownChanged);
    s.assign(s.selfieCrop, look.selfieCrop, &LessonPreviewModel::selfieCropChanged);
    s.assign(s.selfieShape, look.selfieShape, &LessonPreviewModel::selfieShapeChanged);
    s.setSelfieFlags(scene.videoPath().has_value(), selfieOpened);
    // Set before the narration is awaited, so the picture and the look settings can be used while
    // the sound is still being made.
    s.assign(s.isLoaded, true, &LessonPreviewModel::isLoadedChanged);
    if (!s.frame) {
        s.frame = std::move(result.firstFrame);
        Q_EMIT s.model.frameChanged();
    }
    m_frames.request(std::nullopt, std::nullopt);

    // The processed sound is loaded only once the raw narration has been installed or given up, so
    // the two do not compete to install a player.
    co_await narrating;
    if (!self || s.loadGeneration != generation)
        co_return;
    if (s.collaborators.sound) {
        QCoro::Task<void> audio = m_sound.load(result.scene, result.scene->audioSegments());
        co_await std::move(audio);
        if (!self || s.loadGeneration != generation)
            co_return;
    }
    s.assign(s.isLoaded, true, &LessonPreviewModel::isLoadedChanged);
    s.log(QStringLiteral("Preview scene load done ms=%1 photos=%2 selfie=%3")
              .arg(QString::number((s.clock->now() - start) * 1000, 'f', 1))
              .arg(result.sourceCount)
              .arg(selfieOpened ? QStringLiteral("yes") : QStringLiteral("no")),
        false);
}

QCoro::Task<void> PreviewLoader::narration(QPointer<QObject> self, std::uint64_t generation,
    std::filesystem::path bundle, bool removePenTaps, std::shared_ptr<bool> cancelled)
{
    // With neither a sound nor a builder the lesson simply has no narration; the sound wins when
    // both are given.
    if (!self || (!s.collaborators.narration && !s.collaborators.sound))
        co_return;
    PreviewNarration made;
    try {
        if (PreviewSound* sound = s.collaborators.sound) {
            QCoro::Task<RawNarrationPlayer> raw = makeRawNarrationPlayer(*sound, bundle, removePenTaps,
                s.audioLoadStarted, s.audioTransition, s.playbackOwner, s.audioLogSink(), self.data());
            RawNarrationPlayer rawPlayer = co_await std::move(raw);
            made = PreviewNarration { std::move(rawPlayer.player), rawPlayer.length };
        } else {
            made = co_await s.collaborators.narration(bundle, removePenTaps, s.playbackOwner);
        }
    } catch (const std::exception&) {
        made = {}; // the builder words its own failures
    }
    // The model is tested first because the state must not be read once it is gone. A player that
    // was made for nothing is released when this coroutine ends.
    if (!self || *cancelled || s.loadGeneration != generation || !made.player)
        co_return;
    // Without a scene the narration is the only source of a length: if the scene failed and the
    // narration lasts 42 s, the transport still gets a duration of 42 s.
    if (!s.scene)
        s.assign(s.duration, made.length, &LessonPreviewModel::durationChanged);
    s.assign(s.isLoaded, true, &LessonPreviewModel::isLoadedChanged);
    s.liveAudioPlayer = made.player;
    // Remembers which variant the installed player holds; setRemovePenTaps() compares against it
    // to decide whether a new player is needed.
    s.audioRemovePenTaps = removePenTaps;
    m_transport.installPlayer(std::move(made.player), false);
}

void PreviewLoader::stopAll()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.stopAll");
    // Raised before anything is torn down. A load waiting with generation 3 finds 4 when it
    // resumes and returns without writing to the state.
    ++s.loadGeneration;
    ++s.audioGeneration;
    ++s.saveGeneration;
    m_sound.cancelPreparation();
    // This also puts the apply counter back to its initial value, so an old apply and a new one
    // can carry the same number; the load generation tells them apart.
    s.pendingLook = {}; // look work of the scene being dropped goes with it
    if (s.collaborators.proxy)
        s.collaborators.proxy->cancelProxy();
    if (s.proxyPlayer) {
        s.proxyPlayer->pause();
        s.proxyPlayer.reset();
        Q_EMIT s.model.proxyPlayerChanged();
    }
    s.assign(s.proxyProgress, std::optional<double>(), &LessonPreviewModel::proxyProgressChanged);
    s.assign(s.proxyError, QString(), &LessonPreviewModel::proxyErrorChanged);
    s.assign(s.isApplying, false, &LessonPreviewModel::isApplyingChanged);
    s.liveAudioPlayer.reset();
    // Pausing and detaching both happen while s.player still holds the old player; it is released
    // only afterwards.
    m_transport.pause(false);
    s.fadingAudioPlayer.reset();
    m_transport.detachPlayer();
    if (s.player) {
        s.player.reset();
        Q_EMIT s.model.playerChanged();
    }
    if (s.engine) {
        // The first call empties the engine itself, which a waiting coroutine may still hold; the
        // second only drops the state's pointer to it.
        s.engine->reset();
        s.engine.reset();
        Q_EMIT s.model.engineChanged();
    }
    s.scene.reset();
    Q_EMIT s.model.sceneChanged();
    s.assign(s.image, QImage(), &LessonPreviewModel::imageChanged);
    s.frame.reset();
    Q_EMIT s.model.frameChanged();
    s.assign(s.time, 0.0, &LessonPreviewModel::timeChanged);
    s.assign(s.duration, 0.0, &LessonPreviewModel::durationChanged);
    s.assign(s.isLoaded, false, &LessonPreviewModel::isLoadedChanged);
    s.assign(s.isScrubbing, false, &LessonPreviewModel::isScrubbingChanged);
    s.setSelfieFlags(false, false);
    // These selfie settings go back to neutral values. Placement, selfie size, stage style,
    // aspect, tall look and shadows keep theirs until the next load copies them from its scene.
    s.assign(s.selfieMirrored, false, &LessonPreviewModel::selfieMirroredChanged);
    s.assign(s.selfieUpsideDown, false, &LessonPreviewModel::selfieUpsideDownChanged);
    s.assign(s.selfieCrop, std::optional<SelfieCrop>(), &LessonPreviewModel::selfieCropChanged);
    s.assign(s.selfieShape, std::optional<SelfieShape>(), &LessonPreviewModel::selfieShapeChanged);
    s.assign(s.loadError, QString(), &LessonPreviewModel::loadErrorChanged);
    s.assign(s.saveError, QString(), &LessonPreviewModel::saveErrorChanged);
}

} // namespace glyphory::preview
