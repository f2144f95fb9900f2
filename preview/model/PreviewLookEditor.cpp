/*
 * Changes the look or the narration of the lesson on show without loading it again. A look setter
 * writes its value to the state at once, notes it in pendingLook and starts runApply(), which
 * restyles the scene on a pool thread, installs it in the engine, requests a full frame, saves to
 * the bundle and restarts the proxy movie. Applies may overlap: the newest takes over the pending
 * work of those before it, and an older one stops at its next check. The pen tap and video sound
 * settings skip all this and remake the narration instead.
 */
#include "preview/model/PreviewLookEditor.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/Date.h"
#include "core/support/MainWork.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/model/PreviewFrameRequests.h"
#include "preview/model/PreviewLoader.h"
#include "preview/model/PreviewProcessedSound.h"
#include "preview/model/PreviewTransport.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>
#include <variant>

namespace glyphory::preview {

namespace {

struct Rebuilt {
    std::shared_ptr<const LessonScene> scene;
    FrameState frame;
};
using RebuildOutcome = std::variant<Rebuilt, QString>;

// Runs on a pool thread. The current scene is left as it is and a restyled copy is returned. `at`
// counts from the lesson's start, so with startT 2.0 and `at` 5.0 the frame is taken at scene time
// 7.0.
RebuildOutcome rebuild(
    const std::shared_ptr<const LessonScene>& current, const LessonScene::Restyle& restyle, double at)
{
    try {
        auto scene = std::make_shared<const LessonScene>(current->restyled(restyle));
        FrameState frame = scene->frame(scene->startT() + at);
        return Rebuilt { std::move(scene), std::move(frame) };
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The look could not be applied.");
    }
}

} // namespace

QCoro::Task<void> PreviewLookEditor::applyContent(ContentChange change, QString setting, LookSave save)
{
    // Read before the call, because the order in which arguments are evaluated is not fixed and
    // the move could empty `save` first.
    const bool saveAsked = bool(save);
    return runApply(std::move(change), std::move(setting), saveAsked, std::move(save));
}

QCoro::Task<void> PreviewLookEditor::runApply(
    ContentChange change, QString setting, bool saveAsked, LookSave save)
{
    // Held in the frame: the section covers the rebuild, the installation and the save.
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.applyContent");
    QPointer<QObject> self(&s.model);
    if (!s.scene || !s.engine || !s.isLoaded)
        co_return;
    // Filled in so that the merged change names an orientation even when the caller left it open.
    if (!change.orientation)
        change.orientation = s.orientation;
    const std::uint64_t loadGeneration = s.loadGeneration;
    // An unchanged look with nothing to save keeps what is shown (the proxy movie plays on),
    // unless an earlier apply is still on its way to another look.
    const bool inFlight = s.pendingLook.running != 0;
    if (!saveAsked && !inFlight && !s.pendingLook.hasSaves() && !changesLook(s.scene->look(), change))
        co_return;

    // Added to what earlier applies have not yet installed. If an aspect arrives while a stage
    // style is still being rebuilt, the second apply rebuilds with both, and the first one's
    // result is dropped.
    s.pendingLook.change = merged(s.pendingLook.change, change);
    if (save)
        s.pendingLook.saves.push_back(std::move(save));
    s.pendingLook.saveAsked = s.pendingLook.saveAsked || saveAsked;
    m_frames.markApplying();
    if (s.collaborators.proxy)
        s.collaborators.proxy->cancelProxy();
    // Numbers this apply. When apply 1 resumes after apply 2 has started, it sees 2 in the counter
    // and returns, leaving the flags and the pending work to apply 2.
    const std::uint64_t apply = ++s.pendingLook.applies;
    s.pendingLook.running = apply;
    s.engine->invalidate();
    auto current = [this, self, loadGeneration, apply] {
        return self && s.loadGeneration == loadGeneration && s.pendingLook.applies == apply;
    };

    const double start = Date::now().unixSeconds();
    // Everything the worker needs is gathered here on the main thread, as copies or a shared
    // pointer, so it never reads the state and the installed scene outlives the rebuild.
    const ModelLook base { s.orientation, s.selfiePlacement, s.stageStyle, s.aspect, s.tallLayout,
        s.tallStyle, s.cardShadow, s.inkShadow };
    const LessonScene::Restyle restyle = restyleFor(base, s.pendingLook.change);
    const std::shared_ptr<const LessonScene> installed = s.scene;
    const std::filesystem::path bundle = installed->bundleURL();
    const double at = s.clampTime(s.time);
    // Futures are awaited from named variables: g++ 12 mishandles temporaries in co_await.
    QFuture<RebuildOutcome> rebuilding
        = QtConcurrent::run([installed, restyle, at] { return rebuild(installed, restyle, at); });
    RebuildOutcome outcome = co_await rebuilding;
    if (!current())
        co_return; // a newer apply or a load owns isApplying and the pending work now
    if (const QString* failure = std::get_if<QString>(&outcome)) {
        // The pending fields stay for the next apply; nothing else will clear the flag.
        s.pendingLook.running = 0;
        s.assign(s.isApplying, false, &LessonPreviewModel::isApplyingChanged);
        s.log(QStringLiteral("Apply %1: scene rebuild failed: %2").arg(setting, *failure), true);
        co_return;
    }
    Rebuilt rebuilt = std::move(std::get<Rebuilt>(outcome));
    s.logApply(setting, QStringLiteral("scene rebuild"), start);

    // Held locally because stopAll() may clear the state's pointer while setScene() is pending.
    const std::shared_ptr<PreviewRenderEngine> engine = s.engine;
    QCoro::Task<bool> installing = engine->setScene(rebuilt.scene);
    const bool opened = co_await std::move(installing);
    if (!current())
        co_return;

    // Cleared only now that the new scene contains the change. The fields and callbacks to be
    // saved stay pending until they are taken further down.
    s.pendingLook.running = 0;
    s.pendingLook.change = {};
    s.scene = rebuilt.scene;
    Q_EMIT s.model.sceneChanged();
    const SceneLook& look = s.scene->look();
    // Reads back the same settings that went into `base`, so the state shows what the installed
    // scene really uses.
    s.orientation = look.orientation;
    s.assign(s.selfiePlacement, look.selfiePlacement, &LessonPreviewModel::selfiePlacementChanged);
    s.assign(s.stageStyle, look.stageStyle, &LessonPreviewModel::stageStyleChanged);
    s.assign(s.aspect, look.aspect, &LessonPreviewModel::aspectChanged);
    s.assign(s.tallLayout, look.tallLayout, &LessonPreviewModel::tallLayoutChanged);
    s.assign(s.tallStyle, look.tallStyle, &LessonPreviewModel::tallStyleChanged);
    s.assign(s.cardShadow, look.cardShadow, &LessonPreviewModel::cardShadowChanged);
    s.assign(s.inkShadow, look.inkShadow, &LessonPreviewModel::inkShadowChanged);
    // A restyle does not alter whether the lesson names a selfie video, so only the result of
    // opening it is new.
    s.setSelfieFlags(s.selfieDeclared, opened);
    // The selfie picture is added by the frame renderer and not by the scene. Carrying over the
    // shown one keeps it in the frame state until the requested frame brings its own.
    std::optional<QImage> selfie;
    if (s.frame)
        selfie = s.frame->selfie;
    s.frame = std::move(rebuilt.frame);
    s.frame->selfie = std::move(selfie);
    Q_EMIT s.model.frameChanged();
    // Passing the setting as the reason gets the render time logged under its name.
    m_frames.request(PreviewQuality::full, setting);

    // Without a save the proxy movie can start at once; otherwise it waits until the save has
    // finished.
    if (!s.pendingLook.hasSaves()) {
        if (s.collaborators.proxy)
            s.collaborators.proxy->startProxy();
        co_return;
    }
    // Taken out of the pending work before the wait, so an apply that starts during the save does
    // not write them a second time.
    const LookChange fields = std::exchange(s.pendingLook.fields, {});
    const std::vector<LookSave> saves = std::exchange(s.pendingLook.saves, {});
    s.pendingLook.saveAsked = false;
    const double saveStart = Date::now().unixSeconds();
    QFuture<std::optional<QString>> saving
        = queueLookSave([bundle, fields, saves] { runLookSaves(bundle, fields, saves); });
    std::optional<QString> failure = co_await saving;
    // The save itself has run by now. A newer apply or load only takes over reporting its result
    // and starting the proxy movie.
    if (!current())
        co_return;
    if (failure)
        s.assign(s.saveError, QStringLiteral("Could not save the preview settings: ") + *failure,
            &LessonPreviewModel::saveErrorChanged);
    else
        s.assign(s.saveError, QString(), &LessonPreviewModel::saveErrorChanged);
    s.logApply(setting, QStringLiteral("save to bundle"), saveStart);
    if (s.collaborators.proxy)
        s.collaborators.proxy->startProxy();
}

// Shared body of the look setters: one member pointer picks the state field, the other the
// matching override, so both receive the same value.
template<typename T, typename Signal>
QCoro::Task<void> PreviewLookEditor::setSceneLook(T PreviewState::*field, T value, Signal changed,
    std::optional<T> LookOverrides::*look, const char* sectionName, QString setting)
{
    MainWork::Scope section = MainWork::enter(sectionName);
    // Without a scene even the state keeps its old value, since a later load would overwrite it
    // with the look of its own scene.
    if (s.*field == value || !s.scene) {
        // clang-tidy 14 reads a coroutine's co_return as a use of the parameters moved below.
        co_return; // NOLINT(bugprone-use-after-move)
    }
    // Changed and signalled before the rebuild, so the controls follow at once while the picture
    // catches up.
    s.assign(s.*field, value, changed);
    if (!s.engine || !s.isLoaded)
        co_return; // nothing is rebuilt or saved before the lesson is loaded
    // The value is recorded twice: here for the save, and in `change` for the rebuild.
    s.pendingLook.fields.look.*look = value;
    ContentChange change;
    change.look.*look = value;
    // Closed before runApply() opens a section of its own, so the two do not nest.
    MainWork::leave(section);
    QCoro::Task<void> apply = runApply(std::move(change), std::move(setting), true, {});
    co_await std::move(apply);
}

// This setter and the look setters after it are plain functions that hand back a task already
// under way, so with a scene present the state has its new value on return. The last argument
// names the setting in the apply's log lines.
QCoro::Task<void> PreviewLookEditor::setStageStyle(StageStyle value)
{
    return setSceneLook(&PreviewState::stageStyle, value, &LessonPreviewModel::stageStyleChanged,
        &LookOverrides::stageStyle, "LessonPreviewModel.setStageStyle", QStringLiteral("stage-style"));
}

QCoro::Task<void> PreviewLookEditor::setAspect(LessonAspect value)
{
    return setSceneLook(&PreviewState::aspect, value, &LessonPreviewModel::aspectChanged,
        &LookOverrides::aspect, "LessonPreviewModel.setAspect", QStringLiteral("aspect"));
}

QCoro::Task<void> PreviewLookEditor::setTallLayout(TallLayout value)
{
    return setSceneLook(&PreviewState::tallLayout, value, &LessonPreviewModel::tallLayoutChanged,
        &LookOverrides::tallLayout, "LessonPreviewModel.setTallLayout", QStringLiteral("tall-layout"));
}

QCoro::Task<void> PreviewLookEditor::setTallStyle(TallStyle value)
{
    return setSceneLook(&PreviewState::tallStyle, value, &LessonPreviewModel::tallStyleChanged,
        &LookOverrides::tallStyle, "LessonPreviewModel.setTallStyle", QStringLiteral("tall-style"));
}

QCoro::Task<void> PreviewLookEditor::setCardShadow(ShadowSettings value)
{
    return setSceneLook(&PreviewState::cardShadow, value, &LessonPreviewModel::cardShadowChanged,
        &LookOverrides::cardShadow, "LessonPreviewModel.setCardShadow", QStringLiteral("card-shadow"));
}

QCoro::Task<void> PreviewLookEditor::setInkShadow(ShadowSettings value)
{
    return setSceneLook(&PreviewState::inkShadow, value, &LessonPreviewModel::inkShadowChanged,
        &LookOverrides::inkShadow, "LessonPreviewModel.setInkShadow", QStringLiteral("ink-shadow"));
}

QCoro::Task<void> PreviewLookEditor::applySavedContent(QString setting)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.applySavedContent");
    QPointer<QObject> self(&s.model);
    if (!s.scene)
        co_return;
    // Copied before the waits, during which a load may replace the scene.
    const std::filesystem::path bundle = s.scene->bundleURL();
    // Read after every save already queued, so the saved backgrounds are the newest.
    QFuture<void> saved = afterQueuedSaves();
    co_await saved;
    QFuture<std::optional<Project>> reading = QtConcurrent::run([bundle]() -> std::optional<Project> {
        try {
            return ProjectBundle(bundle).loadProject();
        } catch (...) {
            return std::nullopt; // an unreadable project changes nothing
        }
    });
    std::optional<Project> project = co_await reading;
    if (!self || !project)
        co_return;
    ContentChange change;
    change.look.notesBackground.emplace(project->notesBackground);
    change.look.stageBackground.emplace(project->stageBackground);
    // No save is passed, as these backgrounds were just read from the bundle. If they match the
    // shown look and nothing else is pending, the apply ends without a rebuild.
    QCoro::Task<void> apply = applyContent(std::move(change), std::move(setting), {});
    co_await std::move(apply);
}

QCoro::Task<void> PreviewLookEditor::reloadNarration()
{
    if (!s.scene)
        co_return;
    if (s.collaborators.sound) {
        QCoro::Task<void> audio = m_sound.load(s.scene, s.scene->audioSegments());
        co_await std::move(audio);
        co_return;
    }
    // The fresh flag is never raised, so only the model's end or a newer load generation can drop
    // this narration.
    QCoro::Task<void> narration = m_loader.narration(QPointer<QObject>(&s.model), s.loadGeneration,
        s.scene->bundleURL(), s.removePenTaps, std::make_shared<bool>(false));
    co_await std::move(narration);
}

QCoro::Task<void> PreviewLookEditor::setRemovePenTaps(bool value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setRemovePenTaps");
    QPointer<QObject> self(&s.model);
    if (!s.scene || value == s.removePenTaps)
        co_return;
    const std::uint64_t generation = s.loadGeneration;
    // Set before the reload, which reads the setting from the state.
    s.removePenTaps = value;
    // If the installed player was already made with this value, only the proxy movie is started
    // again.
    if (!s.audioRemovePenTaps || *s.audioRemovePenTaps != value) {
        QCoro::Task<void> narration = reloadNarration();
        co_await std::move(narration);
        if (!self || s.loadGeneration != generation)
            co_return;
        // The player may be a new one, so the playhead is applied again, and playback goes on only
        // if it was running.
        m_transport.seek(s.time);
        if (s.isPlaying && s.player)
            s.player->play();
    }
    if (s.collaborators.proxy)
        s.collaborators.proxy->startProxy();
}

QCoro::Task<void> PreviewLookEditor::setVideoSound()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setVideoSound");
    QPointer<QObject> self(&s.model);
    if (!s.scene)
        co_return;
    const std::uint64_t generation = s.loadGeneration;
    // There is no value to compare here, so every call with a scene remakes the sound; the proxy
    // movie follows once that is done.
    QCoro::Task<void> narration = reloadNarration();
    co_await std::move(narration);
    if (self && s.loadGeneration == generation && s.collaborators.proxy)
        s.collaborators.proxy->startProxy();
}

} // namespace glyphory::preview
