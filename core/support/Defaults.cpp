#include "core/support/Defaults.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace {
const QString kProductId = QStringLiteral("app.glyphory.studio");
const QString kLessonsFolderKey = QStringLiteral("macLessonsFolder");
const QString kExportsFolderKey = QStringLiteral("macExportsFolder");
const QString kMigrationDestinationKey = QStringLiteral("macLessonMigrationDestination");
const QString kFolderBookmarksKey = QStringLiteral("macFolderBookmarks");
const QString kPairingCodeKey = QStringLiteral("pairingCode");
const QString kLinkModeKey = QStringLiteral("link.mode");
const QString kAllowKeylessHelloKey = QStringLiteral("link.allowKeylessHello");
const QString kMicIdKey = QStringLiteral("macMicID");
const QString kCameraIdKey = QStringLiteral("macCameraID");
const QString kExportCalibrationPrefix = QStringLiteral("export.calibration.");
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

std::optional<std::string> Defaults::stringValue(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    const QVariant v = m_settings->value(key);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString().toStdString();
}

void Defaults::setStringValue(const QString& key, const std::optional<std::string>& value)
{
    std::lock_guard lock(m_mutex);
    if (value)
        m_settings->setValue(key, QString::fromStdString(*value));
    else
        m_settings->remove(key);
    m_settings->sync();
}

std::optional<std::string> Defaults::macMicID() const
{
    return stringValue(kMicIdKey);
}

void Defaults::setMacMicID(const std::optional<std::string>& id)
{
    setStringValue(kMicIdKey, id);
}

std::optional<std::string> Defaults::macCameraID() const
{
    return stringValue(kCameraIdKey);
}

void Defaults::setMacCameraID(const std::optional<std::string>& id)
{
    setStringValue(kCameraIdKey, id);
}

std::optional<std::string> Defaults::macExportsFolder() const
{
    return stringValue(kExportsFolderKey);
}

void Defaults::setMacExportsFolder(const std::optional<std::string>& path)
{
    setStringValue(kExportsFolderKey, path);
}

std::optional<std::string> Defaults::macLessonMigrationDestination() const
{
    return stringValue(kMigrationDestinationKey);
}

void Defaults::setMacLessonMigrationDestination(const std::optional<std::string>& path)
{
    setStringValue(kMigrationDestinationKey, path);
}

std::optional<std::string> Defaults::pairingCode() const
{
    return stringValue(kPairingCodeKey);
}

void Defaults::setPairingCode(const std::optional<std::string>& code)
{
    {
        // The code is a secret: the file that keeps it is the user's alone, from before the
        // code is first written into it (a rewrite keeps the file's mode).
        std::lock_guard lock(m_mutex);
        const std::filesystem::path file = m_settings->fileName().toStdString();
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        ::chmod(file.c_str(), 0600);
    }
    setStringValue(kPairingCodeKey, code);
}

std::optional<std::string> Defaults::linkMode() const
{
    return stringValue(kLinkModeKey);
}

void Defaults::setLinkMode(const std::string& mode)
{
    setStringValue(kLinkModeKey, mode);
}

bool Defaults::allowKeylessHello() const
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    const QVariant v = m_settings->value(kAllowKeylessHelloKey);
    // An INI file keeps booleans as text; anything but a clear "true" keeps the safe default.
    return v.isValid()
        && (v.typeId() == QMetaType::Bool ? v.toBool() : v.toString() == QStringLiteral("true"));
}

void Defaults::setAllowKeylessHello(bool allow)
{
    std::lock_guard lock(m_mutex);
    m_settings->setValue(kAllowKeylessHelloKey, allow);
    m_settings->sync();
}

std::optional<double> Defaults::exportCalibration(const std::string& suffix) const
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    const QVariant v = m_settings->value(kExportCalibrationPrefix + QString::fromStdString(suffix));
    if (!v.isValid())
        return std::nullopt;
    // An INI file keeps numbers as text.
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

void Defaults::setExportCalibration(const std::string& suffix, double value)
{
    std::lock_guard lock(m_mutex);
    m_settings->setValue(kExportCalibrationPrefix + QString::fromStdString(suffix), value);
    m_settings->sync();
}

} // namespace glyphory
