/*
 * Sets up the preview object and forwards to its parts: the constructor gives m_s the model
 * itself, so that changes made through m_s.assign notify by the model's signals, and loading is
 * passed on to m_loader.
 */
#include "preview/model/LessonPreviewModel.h"

#include "core/support/MainWork.h"

namespace glyphory::preview {

LessonPreviewModel::LessonPreviewModel(
    PreviewCollaborators collaborators, std::function<void(const QString&)> audioLog, QObject* parent)
    : QObject(parent)
    , m_s(*this, std::move(collaborators), std::move(audioLog))
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.init");
}

// Members go in reverse order of declaration, so the helpers that refer to m_s are destroyed
// before it.
LessonPreviewModel::~LessonPreviewModel() = default;

std::optional<std::filesystem::path> LessonPreviewModel::bundleURL() const
{
    if (!m_s.scene)
        return std::nullopt;
    return m_s.scene->bundleURL();
}

QCoro::Task<void> LessonPreviewModel::load(
    std::filesystem::path lessonURL, RenderOptions::Orientation orientation, bool removePenTaps)
{
    return m_loader.load(std::move(lessonURL), orientation, removePenTaps);
}

void LessonPreviewModel::setProxyProgress(std::optional<double> progress)
{
    m_s.assign(m_s.proxyProgress, progress, &LessonPreviewModel::proxyProgressChanged);
}

void LessonPreviewModel::setProxyError(const QString& error)
{
    m_s.assign(m_s.proxyError, error, &LessonPreviewModel::proxyErrorChanged);
}

} // namespace glyphory::preview
