#include "core/support/Defaults.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace glyphory {

namespace {
const QString kProductId = QStringLiteral("app.glyphory.studio");
const QString kLessonsFolderKey = QStringLiteral("macLessonsFolder");
const QString kFolderBookmarksKey = QStringLiteral("macFolderBookmarks");
} // namespace

Defaults::Defaults()
    : m_settings(
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kProductId, kProductId))
{ }

Defaults::Defaults(const std::filesystem::path& file)
    : m_settings(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat))
{ }

Defaults::~Defaults() = default;

Defaults& Defaults::standard()
{
    // Never destroyed: code running during shutdown may still read a setting.
    static Defaults* instance = new Defaults();
    return *instance;
}

std::optional<std::string> Defaults::macLessonsFolder() const
{
    std::lock_guard lock(m_mutex);
    // Another process (or another Defaults over the same file) may have written since.
    m_settings->sync();
    const QVariant v = m_settings->value(kLessonsFolderKey);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString().toStdString();
}

void Defaults::setMacLessonsFolder(const std::optional<std::string>& path)
{
    std::lock_guard lock(m_mutex);
    if (path)
        m_settings->setValue(kLessonsFolderKey, QString::fromStdString(*path));
    else
        m_settings->remove(kLessonsFolderKey);
    m_settings->sync();
}

std::map<std::string, Bytes> Defaults::macFolderBookmarks() const
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    const QVariantMap stored = m_settings->value(kFolderBookmarksKey).toMap();
    std::map<std::string, Bytes> out;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it.value().typeId() != QMetaType::QByteArray)
            return {};
        const QByteArray data = it.value().toByteArray();
        out.emplace(it.key().toStdString(), Bytes(data.begin(), data.end()));
    }
    return out;
}

void Defaults::setMacFolderBookmarks(const std::map<std::string, Bytes>& bookmarks)
{
    QVariantMap map;
    for (const auto& [path, data] : bookmarks)
        map.insert(QString::fromStdString(path),
            QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    std::lock_guard lock(m_mutex);
    m_settings->setValue(kFolderBookmarksKey, map);
    m_settings->sync();
}

} // namespace glyphory
