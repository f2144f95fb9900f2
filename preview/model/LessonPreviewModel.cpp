#include "preview/model/LessonPreviewModel.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/Date.h"
#include "core/support/Error.h"
#include "core/support/MainWork.h"
#include "core/support/Uuid.h"
#include "preview/model/PreviewLog.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <variant>

namespace glyphory::preview {

namespace {

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

PreviewSceneResult buildPreviewScene(
    const std::filesystem::path& bundle, RenderOptions::Orientation orientation)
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
    auto scene = std::make_shared<const LessonScene>(options);
    try {
        result.sourceCount = int(ProjectBundle(bundle).loadProject().sources.size());
    } catch (const std::exception&) {
        result.sourceCount = 0; // the scene is loaded; the count only feeds a log line
    }
    result.firstFrame = scene->frame(scene->startT());
    result.scene = std::move(scene);
    return result;
}

LessonPreviewModel::LessonPreviewModel(
    PreviewCollaborators collaborators, std::function<void(const QString&)> audioLog, QObject* parent)
    : QObject(parent)
    , m_collaborators(std::move(collaborators))
    , m_playbackOwner(
          QStringLiteral("LessonPreview-") + QString::fromStdString(Uuid::random().toString()).toUpper())
{
    if (m_collaborators.clock) {
        m_clock = m_collaborators.clock;
    } else {
        m_ownClock = std::make_unique<SystemPreviewClock>(Clock::system());
        m_clock = m_ownClock.get();
    }
    m_audioLoadStarted = m_clock->now();
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.init");
    m_audioLog = std::move(audioLog);
}

LessonPreviewModel::~LessonPreviewModel()
{
    QObject::disconnect(m_itemEndObserver);
    QObject::disconnect(m_timeObserver);
}

void LessonPreviewModel::log(const QString& line, bool toAudioLog)
{
    logPreview(line.toStdString());
    Q_EMIT logLine(line);
    if (toAudioLog && m_audioLog)
        m_audioLog(line);
}

void LessonPreviewModel::setSelfieFlags(bool declared, bool hasVideo)
{
    const bool missing = selfieMissing();
    assign(m_selfieDeclared, declared, &LessonPreviewModel::selfieDeclaredChanged);
    assign(m_hasSelfieVideo, hasVideo, &LessonPreviewModel::hasSelfieVideoChanged);
    if (missing != selfieMissing())
        Q_EMIT selfieMissingChanged();
}

QSizeF LessonPreviewModel::canvasAspect() const
{
    if (!m_scene)
        return QSizeF(16, 9);
    return QSizeF(double(m_scene->canvas().width), double(m_scene->canvas().height));
}

std::optional<std::filesystem::path> LessonPreviewModel::bundleURL() const
{
    if (!m_scene)
        return std::nullopt;
    return m_scene->bundleURL();
}

double LessonPreviewModel::frameAspect() const
{
    if (!m_frame || !m_frame->selfie || m_frame->selfie->height() <= 0)
        return 16.0 / 9.0;
    return double(m_frame->selfie->width()) / double(m_frame->selfie->height());
}

bool LessonPreviewModel::hasNarration() const
{
    return m_scene && !m_scene->audioSegments().empty();
}

void LessonPreviewModel::markApplying()
{
    ++m_applyGeneration;
    assign(m_isApplying, true, &LessonPreviewModel::isApplyingChanged);
}

void LessonPreviewModel::logApply(const QString& setting, const QString& step, double start)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.logApply");
    const double ms = (Date::now().unixSeconds() - start) * 1000;
    log(QStringLiteral("Apply %1: %2 %3ms").arg(setting, step, QString::number(ms, 'f', 1)), true);
}

void LessonPreviewModel::setLiveAudioPlayer(std::shared_ptr<PreviewPlayer> player)
{
    m_liveAudioPlayer = std::move(player);
}

QCoro::Task<void> LessonPreviewModel::load(
    std::filesystem::path lessonURL, RenderOptions::Orientation orientation, bool removePenTaps)
{
    // Held in the coroutine frame: the section stays open across the waits and closes on every
    // path, also when the model goes while a wait is pending.
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.load");
    QPointer<LessonPreviewModel> self(this);
    stopAll();
    m_audioLoadStarted = m_clock->now();
    m_reportedFirstFrame = false;
    m_reportedFrameSource.reset();
    m_audioTransition = std::make_shared<PreviewAudioTransition>();
    m_orientation = orientation;
    m_removePenTaps = removePenTaps;
    const std::uint64_t generation = m_loadGeneration;
    const double start = m_clock->now();
    log(QStringLiteral("Preview scene load start"), false);

    auto narrationCancelled = std::make_shared<bool>(false);
    QCoro::Task<void> narration
        = narrationTask(self, generation, lessonURL, removePenTaps, narrationCancelled);

    using SceneOutcome = std::variant<PreviewSceneResult, QString>;
    QFuture<SceneOutcome> sceneTask = QtConcurrent::run(
        [builder = m_collaborators.sceneBuilder, lessonURL, orientation]() -> SceneOutcome {
            try {
                return builder(lessonURL, orientation);
            } catch (const std::exception& e) {
                return errorText(e);
            } catch (...) {
                return QStringLiteral("The lesson cannot be loaded.");
            }
        });
    SceneOutcome outcome = co_await sceneTask;
    if (!self) {
        *narrationCancelled = true;
        co_return;
    }

    if (const auto* failure = std::get_if<QString>(&outcome)) {
        if (m_loadGeneration == generation) {
            assign(m_loadError, *failure, &LessonPreviewModel::loadErrorChanged);
            log(QStringLiteral("Preview scene load failed reason=") + *failure, false);
        }
        // The narration keeps playing: wait for it so its player is installed by this load.
        co_await narration;
        co_return;
    }
    if (m_loadGeneration != generation) {
        *narrationCancelled = true;
        co_return;
    }

    PreviewSceneResult result = std::move(std::get<PreviewSceneResult>(outcome));
    auto engine = PreviewRenderEngine::make([](const std::string& line) { logPreview(line); });
    m_engine = engine;
    Q_EMIT engineChanged();
    const bool selfieOpened = co_await engine->setScene(result.scene);
    if (!self || m_loadGeneration != generation) {
        *narrationCancelled = true;
        co_return;
    }

    const LessonScene& scene = *result.scene;
    m_scene = result.scene;
    Q_EMIT sceneChanged();
    assign(m_duration, scene.duration() > 0 ? scene.duration() : 0.0, &LessonPreviewModel::durationChanged);
    const SceneLook& look = scene.look();
    assign(m_selfiePlacement, look.selfiePlacement, &LessonPreviewModel::selfiePlacementChanged);
    assign(m_stageStyle, look.stageStyle, &LessonPreviewModel::stageStyleChanged);
    assign(m_cardShadow, look.cardShadow, &LessonPreviewModel::cardShadowChanged);
    assign(m_inkShadow, look.inkShadow, &LessonPreviewModel::inkShadowChanged);
    assign(m_aspect, look.aspect, &LessonPreviewModel::aspectChanged);
    assign(m_tallLayout, look.tallLayout, &LessonPreviewModel::tallLayoutChanged);
    assign(m_tallStyle, look.tallStyle, &LessonPreviewModel::tallStyleChanged);
    assign(m_selfieSize, look.selfieSize, &LessonPreviewModel::selfieSizeChanged);
    assign(m_selfieMirrored, look.selfieMirrored, &LessonPreviewModel::selfieMirroredChanged);
    assign(m_selfieUpsideDown, look.selfieUpsideDown, &LessonPreviewModel::selfieUpsideDownChanged);
    assign(m_selfieCrop, look.selfieCrop, &LessonPreviewModel::selfieCropChanged);
    assign(m_selfieShape, look.selfieShape, &LessonPreviewModel::selfieShapeChanged);
    setSelfieFlags(scene.videoPath().has_value(), selfieOpened);
    assign(m_isLoaded, true, &LessonPreviewModel::isLoadedChanged);
    if (!m_frame) {
        m_frame = std::move(result.firstFrame);
        Q_EMIT frameChanged();
    }
    requestFrame();

    co_await narration;
    if (!self || m_loadGeneration != generation)
        co_return;
    if (m_collaborators.sound) {
        QCoro::Task<void> audio = loadAudio(result.scene, result.scene->audioSegments());
        co_await std::move(audio);
        if (!self || m_loadGeneration != generation)
            co_return;
    }
    assign(m_isLoaded, true, &LessonPreviewModel::isLoadedChanged);
    log(QStringLiteral("Preview scene load done ms=%1 photos=%2 selfie=%3")
            .arg(QString::number((m_clock->now() - start) * 1000, 'f', 1))
            .arg(result.sourceCount)
            .arg(selfieOpened ? QStringLiteral("yes") : QStringLiteral("no")),
        false);
}

QCoro::Task<void> LessonPreviewModel::narrationTask(QPointer<LessonPreviewModel> self,
    std::uint64_t generation, std::filesystem::path bundle, bool removePenTaps,
    std::shared_ptr<bool> cancelled)
{
    if (!self || (!self->m_collaborators.narration && !self->m_collaborators.sound))
        co_return;
    PreviewNarration narration;
    try {
        if (PreviewSound* sound = self->m_collaborators.sound) {
            QCoro::Task<RawNarrationPlayer> raw
                = makeRawNarrationPlayer(*sound, bundle, removePenTaps, self->m_audioLoadStarted,
                    self->m_audioTransition, self->m_playbackOwner, self->audioLogSink(), self.data());
            RawNarrationPlayer made = co_await std::move(raw);
            narration = PreviewNarration { std::move(made.player), made.length };
        } else {
            narration
                = co_await self->m_collaborators.narration(bundle, removePenTaps, self->m_playbackOwner);
        }
    } catch (const std::exception&) {
        narration = {}; // the builder words its own failures
    }
    if (!self || *cancelled || self->m_loadGeneration != generation || !narration.player)
        co_return;
    if (!self->m_scene)
        self->assign(self->m_duration, narration.length, &LessonPreviewModel::durationChanged);
    self->assign(self->m_isLoaded, true, &LessonPreviewModel::isLoadedChanged);
    self->m_liveAudioPlayer = narration.player;
    self->m_audioRemovePenTaps = removePenTaps;
    self->installPlayer(std::move(narration.player), false);
}

void LessonPreviewModel::stopAll()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.stopAll");
    ++m_loadGeneration;
    ++m_audioGeneration;
    ++m_saveGeneration;
    if (m_audioPreparation) {
        *m_audioPreparation = true;
        m_audioPreparation.reset();
    }
    m_pendingLook = {}; // look work of the scene being dropped goes with it
    if (m_collaborators.proxy)
        m_collaborators.proxy->cancelProxy();
    if (m_proxyPlayer) {
        m_proxyPlayer->pause();
        m_proxyPlayer.reset();
        Q_EMIT proxyPlayerChanged();
    }
    assign(m_proxyProgress, std::optional<double>(), &LessonPreviewModel::proxyProgressChanged);
    assign(m_proxyError, QString(), &LessonPreviewModel::proxyErrorChanged);
    assign(m_isApplying, false, &LessonPreviewModel::isApplyingChanged);
    m_liveAudioPlayer.reset();
    pause(false);
    m_fadingAudioPlayer.reset();
    detachPlayer();
    if (m_player) {
        m_player.reset();
        Q_EMIT playerChanged();
    }
    if (m_engine) {
        m_engine->reset();
        m_engine.reset();
        Q_EMIT engineChanged();
    }
    m_scene.reset();
    Q_EMIT sceneChanged();
    assign(m_image, QImage(), &LessonPreviewModel::imageChanged);
    m_frame.reset();
    Q_EMIT frameChanged();
    assign(m_time, 0.0, &LessonPreviewModel::timeChanged);
    assign(m_duration, 0.0, &LessonPreviewModel::durationChanged);
    assign(m_isLoaded, false, &LessonPreviewModel::isLoadedChanged);
    assign(m_isScrubbing, false, &LessonPreviewModel::isScrubbingChanged);
    setSelfieFlags(false, false);
    assign(m_selfieMirrored, false, &LessonPreviewModel::selfieMirroredChanged);
    assign(m_selfieUpsideDown, false, &LessonPreviewModel::selfieUpsideDownChanged);
    assign(m_selfieCrop, std::optional<SelfieCrop>(), &LessonPreviewModel::selfieCropChanged);
    assign(m_selfieShape, std::optional<SelfieShape>(), &LessonPreviewModel::selfieShapeChanged);
    assign(m_loadError, QString(), &LessonPreviewModel::loadErrorChanged);
    assign(m_saveError, QString(), &LessonPreviewModel::saveErrorChanged);
}

void LessonPreviewModel::detachPlayer()
{
    QObject::disconnect(m_timeObserver);
    m_timeObserver = {};
    QObject::disconnect(m_itemEndObserver);
    m_itemEndObserver = {};
}

void LessonPreviewModel::installPlayer(std::shared_ptr<PreviewPlayer> player, bool alreadyStarted)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.installPlayer");
    QObject::disconnect(m_timeObserver);
    m_timeObserver = {};
    if (m_player)
        m_player->pause();
    m_player = std::move(player);
    Q_EMIT playerChanged();
    if (m_player) {
        stopClock();
        PreviewPlayer* raw = m_player.get();
        m_timeObserver
            = connect(raw, &PreviewPlayer::timeChanged, this, &LessonPreviewModel::playerTimeChanged);
        QObject::disconnect(m_itemEndObserver);
        m_itemEndObserver = connect(raw, &PreviewPlayer::ended, this, [this, raw] { itemDidEnd(raw); });
        if (!alreadyStarted) {
            if (m_isPlaying) {
                startPlayer(m_player);
            } else {
                m_player->seek(m_time, 0, 0);
                m_player->pause();
            }
        }
    } else {
        QObject::disconnect(m_itemEndObserver);
        m_itemEndObserver = {};
        if (m_isPlaying)
            startClock();
    }
}

void LessonPreviewModel::setProxyProgress(std::optional<double> progress)
{
    assign(m_proxyProgress, progress, &LessonPreviewModel::proxyProgressChanged);
}

void LessonPreviewModel::setProxyError(const QString& error)
{
    assign(m_proxyError, error, &LessonPreviewModel::proxyErrorChanged);
}

void LessonPreviewModel::installProxyPlayer(std::shared_ptr<PreviewPlayer> player)
{
    stopClock();
    if (m_engine)
        m_engine->invalidate();
    installPlayer(player, false);
    m_proxyPlayer = std::move(player);
    Q_EMIT proxyPlayerChanged();
    reportFrameSource(QStringLiteral("proxy"));
    setProxyProgress(std::nullopt);
    assign(m_isApplying, false, &LessonPreviewModel::isApplyingChanged);
}

void LessonPreviewModel::dropProxyPlayer()
{
    if (!m_proxyPlayer)
        return;
    m_proxyPlayer.reset();
    Q_EMIT proxyPlayerChanged();
    installPlayer(m_liveAudioPlayer, false);
}

} // namespace glyphory::preview
