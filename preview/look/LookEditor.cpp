// The model's scene-level look editing: a change is rebuilt into a restyled copy of the scene
// off the main thread, installed in the render engine, published, drawn once and then saved into
// the bundle on the preview save worker; only then is the proxy movie started again, since it is
// rendered from the bundle.
//
// Overlapping applies lose nothing: every apply lays its arguments over the pending change and
// every setter adds its field to the pending project fields; the restyle starts from the model's
// look fields (which the setters already set), and an apply dropped for a newer one leaves its
// pending work to it. An apply has its own generation (PendingLook::applies) beside the load's,
// so a look change never drops what a load is still making (its narration).

#include "core/lesson/ProjectBundle.h"
#include "core/support/Date.h"
#include "core/support/MainWork.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/model/LessonPreviewModel.h"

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

QCoro::Task<void> LessonPreviewModel::applyContent(ContentChange change, QString setting, LookSave save)
{
    const bool saveAsked = bool(save);
    return runApply(std::move(change), std::move(setting), saveAsked, std::move(save));
}

QCoro::Task<void> LessonPreviewModel::runApply(
    ContentChange change, QString setting, bool saveAsked, LookSave save)
{
    // Held in the frame: the section covers the rebuild, the installation and the save.
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.applyContent");
    QPointer<LessonPreviewModel> self(this);
    if (!m_scene || !m_engine || !m_isLoaded)
        co_return;
    if (!change.orientation)
        change.orientation = m_orientation;
    const std::uint64_t loadGeneration = m_loadGeneration;
    // An unchanged look with nothing to save keeps what is shown (the proxy movie plays on),
    // unless an earlier apply is still on its way to another look.
    const bool inFlight = m_pendingLook.running != 0;
    if (!saveAsked && !inFlight && !m_pendingLook.hasSaves() && !changesLook(m_scene->look(), change))
        co_return;

    m_pendingLook.change = merged(m_pendingLook.change, change);
    if (save)
        m_pendingLook.saves.push_back(std::move(save));
    m_pendingLook.saveAsked = m_pendingLook.saveAsked || saveAsked;
    markApplying();
    if (m_collaborators.proxy)
        m_collaborators.proxy->cancelProxy();
    const std::uint64_t apply = ++m_pendingLook.applies;
    m_pendingLook.running = apply;
    m_engine->invalidate();
    auto current = [this, self, loadGeneration, apply] {
        return self && m_loadGeneration == loadGeneration && m_pendingLook.applies == apply;
    };

    const double start = Date::now().unixSeconds();
    const ModelLook base { m_orientation, m_selfiePlacement, m_stageStyle, m_aspect, m_tallLayout,
        m_tallStyle, m_cardShadow, m_inkShadow };
    const LessonScene::Restyle restyle = restyleFor(base, m_pendingLook.change);
    const std::shared_ptr<const LessonScene> installed = m_scene;
    const std::filesystem::path bundle = installed->bundleURL();
    const double at = clampTime(m_time);
    // Futures are awaited from named variables: g++ 12 mishandles temporaries in co_await.
    QFuture<RebuildOutcome> rebuilding
        = QtConcurrent::run([installed, restyle, at] { return rebuild(installed, restyle, at); });
    RebuildOutcome outcome = co_await rebuilding;
    if (!current())
        co_return; // a newer apply or a load owns isApplying and the pending work now
    if (const QString* failure = std::get_if<QString>(&outcome)) {
        // The pending fields stay for the next apply; nothing else will clear the flag.
        m_pendingLook.running = 0;
        assign(m_isApplying, false, &LessonPreviewModel::isApplyingChanged);
        log(QStringLiteral("Apply %1: scene rebuild failed: %2").arg(setting, *failure), true);
        co_return;
    }
    Rebuilt rebuilt = std::move(std::get<Rebuilt>(outcome));
    logApply(setting, QStringLiteral("scene rebuild"), start);

    const std::shared_ptr<PreviewRenderEngine> engine = m_engine;
    QCoro::Task<bool> installing = engine->setScene(rebuilt.scene);
    const bool opened = co_await std::move(installing);
    if (!current())
        co_return;

    m_pendingLook.running = 0;
    m_pendingLook.change = {};
    m_scene = rebuilt.scene;
    Q_EMIT sceneChanged();
    const SceneLook& look = m_scene->look();
    m_orientation = look.orientation;
    assign(m_selfiePlacement, look.selfiePlacement, &LessonPreviewModel::selfiePlacementChanged);
    assign(m_stageStyle, look.stageStyle, &LessonPreviewModel::stageStyleChanged);
    assign(m_aspect, look.aspect, &LessonPreviewModel::aspectChanged);
    assign(m_tallLayout, look.tallLayout, &LessonPreviewModel::tallLayoutChanged);
    assign(m_tallStyle, look.tallStyle, &LessonPreviewModel::tallStyleChanged);
    assign(m_cardShadow, look.cardShadow, &LessonPreviewModel::cardShadowChanged);
    assign(m_inkShadow, look.inkShadow, &LessonPreviewModel::inkShadowChanged);
    setSelfieFlags(m_selfieDeclared, opened);
    std::optional<QImage> selfie;
    if (m_frame)
        selfie = m_frame->selfie;
    m_frame = std::move(rebuilt.frame);
    m_frame->selfie = std::move(selfie);
    Q_EMIT frameChanged();
    requestFrame(PreviewQuality::full, setting);

    if (!m_pendingLook.hasSaves()) {
        if (m_collaborators.proxy)
            m_collaborators.proxy->startProxy();
        co_return;
    }
    const LookChange fields = std::exchange(m_pendingLook.fields, {});
    const std::vector<LookSave> saves = std::exchange(m_pendingLook.saves, {});
    m_pendingLook.saveAsked = false;
    const double saveStart = Date::now().unixSeconds();
    QFuture<std::optional<QString>> saving
        = queueLookSave([bundle, fields, saves] { runLookSaves(bundle, fields, saves); });
    std::optional<QString> failure = co_await saving;
    if (!current())
        co_return;
    if (failure)
        assign(m_saveError, QStringLiteral("Could not save the preview settings: ") + *failure,
            &LessonPreviewModel::saveErrorChanged);
    else
        assign(m_saveError, QString(), &LessonPreviewModel::saveErrorChanged);
    logApply(setting, QStringLiteral("save to bundle"), saveStart);
    if (m_collaborators.proxy)
        m_collaborators.proxy->startProxy();
}

template<typename T>
QCoro::Task<void> LessonPreviewModel::setSceneLook(T LessonPreviewModel::*field, T value,
    void (LessonPreviewModel::*changed)(), std::optional<T> LookOverrides::*look, const char* sectionName,
    QString setting)
{
    MainWork::Scope section = MainWork::enter(sectionName);
    if (this->*field == value || !m_scene)
        co_return;
    assign(this->*field, value, changed);
    if (!m_engine || !m_isLoaded)
        co_return; // nothing is rebuilt or saved before the lesson is loaded
    m_pendingLook.fields.look.*look = value;
    ContentChange change;
    change.look.*look = value;
    MainWork::leave(section);
    QCoro::Task<void> apply = runApply(std::move(change), std::move(setting), true, {});
    co_await std::move(apply);
}

QCoro::Task<void> LessonPreviewModel::setStageStyle(StageStyle value)
{
    return setSceneLook(&LessonPreviewModel::m_stageStyle, value, &LessonPreviewModel::stageStyleChanged,
        &LookOverrides::stageStyle, "LessonPreviewModel.setStageStyle", QStringLiteral("stage-style"));
}

QCoro::Task<void> LessonPreviewModel::setAspect(LessonAspect value)
{
    return setSceneLook(&LessonPreviewModel::m_aspect, value, &LessonPreviewModel::aspectChanged,
        &LookOverrides::aspect, "LessonPreviewModel.setAspect", QStringLiteral("aspect"));
}

QCoro::Task<void> LessonPreviewModel::setTallLayout(TallLayout value)
{
    return setSceneLook(&LessonPreviewModel::m_tallLayout, value, &LessonPreviewModel::tallLayoutChanged,
        &LookOverrides::tallLayout, "LessonPreviewModel.setTallLayout", QStringLiteral("tall-layout"));
}

QCoro::Task<void> LessonPreviewModel::setTallStyle(TallStyle value)
{
    return setSceneLook(&LessonPreviewModel::m_tallStyle, value, &LessonPreviewModel::tallStyleChanged,
        &LookOverrides::tallStyle, "LessonPreviewModel.setTallStyle", QStringLiteral("tall-style"));
}

QCoro::Task<void> LessonPreviewModel::setCardShadow(ShadowSettings value)
{
    return setSceneLook(&LessonPreviewModel::m_cardShadow, value, &LessonPreviewModel::cardShadowChanged,
        &LookOverrides::cardShadow, "LessonPreviewModel.setCardShadow", QStringLiteral("card-shadow"));
}

QCoro::Task<void> LessonPreviewModel::setInkShadow(ShadowSettings value)
{
    return setSceneLook(&LessonPreviewModel::m_inkShadow, value, &LessonPreviewModel::inkShadowChanged,
        &LookOverrides::inkShadow, "LessonPreviewModel.setInkShadow", QStringLiteral("ink-shadow"));
}

QCoro::Task<void> LessonPreviewModel::applySavedContent(QString setting)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.applySavedContent");
    QPointer<LessonPreviewModel> self(this);
    if (!m_scene)
        co_return;
    const std::filesystem::path bundle = m_scene->bundleURL();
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
    QCoro::Task<void> apply = applyContent(std::move(change), std::move(setting));
    co_await std::move(apply);
}

QCoro::Task<void> LessonPreviewModel::reloadNarration()
{
    if (!m_scene)
        co_return;
    if (m_collaborators.sound) {
        QCoro::Task<void> audio = loadAudio(m_scene, m_scene->audioSegments());
        co_await std::move(audio);
        co_return;
    }
    QCoro::Task<void> narration = narrationTask(QPointer<LessonPreviewModel>(this), m_loadGeneration,
        m_scene->bundleURL(), m_removePenTaps, std::make_shared<bool>(false));
    co_await std::move(narration);
}

QCoro::Task<void> LessonPreviewModel::setRemovePenTaps(bool value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setRemovePenTaps");
    QPointer<LessonPreviewModel> self(this);
    if (!m_scene || value == m_removePenTaps)
        co_return;
    const std::uint64_t generation = m_loadGeneration;
    m_removePenTaps = value;
    if (!m_audioRemovePenTaps || *m_audioRemovePenTaps != value) {
        QCoro::Task<void> narration = reloadNarration();
        co_await std::move(narration);
        if (!self || m_loadGeneration != generation)
            co_return;
        seek(m_time);
        if (m_isPlaying && m_player)
            m_player->play();
    }
    if (m_collaborators.proxy)
        m_collaborators.proxy->startProxy();
}

QCoro::Task<void> LessonPreviewModel::setVideoSound(bool)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setVideoSound");
    QPointer<LessonPreviewModel> self(this);
    if (!m_scene)
        co_return;
    const std::uint64_t generation = m_loadGeneration;
    QCoro::Task<void> narration = reloadNarration();
    co_await std::move(narration);
    if (self && m_loadGeneration == generation && m_collaborators.proxy)
        m_collaborators.proxy->startProxy();
}

} // namespace glyphory::preview
