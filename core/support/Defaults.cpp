/*
 * Keeps typed settings in one QSettings store, with each getter ending in read() and each setter
 * in write(). Both take the mutex and first compare the file's size, time and inode with the last
 * remembered stamp, so the store is reparsed only after an outside change. A setter then stores,
 * flushes, stamps the file again and emits the change signal once the lock is released. Getters
 * check the type of what comes back, since a value reread from the file may be text where a number
 * or boolean was written.
 */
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
const QString kExportOutputHeightKey = QStringLiteral("exportOutputHeight");
const QString kExportFastKey = QStringLiteral("exportFast");
const QString kExportRemovePenTapsKey = QStringLiteral("exportRemovePenTaps");
const QString kExportOrientationKey = QStringLiteral("exportOrientation");
// The caller's suffix is appended as it stands: "a" gives the key "export.calibration.a".
const QString kExportCalibrationPrefix = QStringLiteral("export.calibration.");
const QString kLoginItemDefaultsInitializedKey = QStringLiteral("loginItemDefaultsInitialized");
} // namespace

Defaults::Defaults()
    : m_settings(
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kProductId, kProductId))
{
    std::lock_guard lock(m_mutex);
    rememberFileStamp();
}

Defaults::Defaults(const std::filesystem::path& file)
    : m_settings(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat))
{
    std::lock_guard lock(m_mutex);
    rememberFileStamp();
}

Defaults::~Defaults() = default;

Defaults& Defaults::standard()
{
    // Never destroyed: code running during shutdown may still read a setting.
    static Defaults* instance = new Defaults();
    return *instance;
}

// The caller holds m_mutex. A file that can't be read by stat gets the stamp -1, -1, 0, which no
// real file has, so its later appearance counts as a change.
void Defaults::rememberFileStamp() const
{
    struct stat st { };
    if (::stat(m_settings->fileName().toLocal8Bit().constData(), &st) != 0) {
        m_fileSize = m_fileTime = -1;
        m_fileInode = 0;
        return;
    }
    m_fileSize = st.st_size;
    m_fileInode = st.st_ino;
    // Whole nanoseconds, so two writes within one second can still be told apart: 5 s and 20 ns
    // become 5,000,000,020.
    m_fileTime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The caller holds m_mutex, which also covers the QSettings object itself.
void Defaults::syncIfChangedOnDisk() const
{
    // Copies of the old stamp, because rememberFileStamp() overwrites the members that the
    // comparison needs.
    const std::int64_t size = m_fileSize, time = m_fileTime;
    const std::uint64_t inode = m_fileInode;
    rememberFileStamp();
    // The inode catches a file that was replaced by another of the same size and time.
    if (size != m_fileSize || time != m_fileTime || inode != m_fileInode) {
        m_settings->sync();
        // sync() may itself write the file, so the stamp is taken again; otherwise the next call
        // would see that write as an outside change.
        rememberFileStamp();
    }
}

// A missing key gives an invalid QVariant, which the getters turn into none, false or an empty
// map.
QVariant Defaults::read(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    syncIfChangedOnDisk();
    return m_settings->value(key);
}

void Defaults::write(const QString& key, const QVariant& value)
{
    bool differs = false;
    {
        std::lock_guard lock(m_mutex);
        // Picks up outside changes first, so the old value compared below is the one now in the
        // file.
        syncIfChangedOnDisk();
        const QVariant old = m_settings->value(key);
        // Removing a key that is already absent counts as no change, while removing a stored one
        // or storing a first value does.
        differs = old.isValid() != value.isValid() || (value.isValid() && old != value);
        if (value.isValid())
            m_settings->setValue(key, value);
        else
            m_settings->remove(key);
        m_settings->sync();
        // Stamps our own write, so the next read does not reparse the file for it.
        rememberFileStamp();
    }
    // Emitted after the lock is released: a directly connected slot may read a setting, and the
    // mutex is not recursive, so it would deadlock.
    if (differs)
        Q_EMIT changed(key);
}

std::optional<std::string> Defaults::macLessonsFolder() const
{
    return stringValue(kLessonsFolderKey);
}

void Defaults::setMacLessonsFolder(const std::optional<std::string>& path)
{
    setStringValue(kLessonsFolderKey, path);
}

std::map<std::string, Bytes> Defaults::macFolderBookmarks() const
{
    const QVariantMap stored = read(kFolderBookmarksKey).toMap();
    std::map<std::string, Bytes> out;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // One value of another type discards the entries already collected too, so a caller gets
        // the whole map or an empty one.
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
    write(kFolderBookmarksKey, map);
}

// An empty stored string comes back as an empty string, not as none; a value of any other type
// gives none.
std::optional<std::string> Defaults::stringValue(const QString& key) const
{
    const QVariant v = read(key);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString().toStdString();
}

void Defaults::setStringValue(const QString& key, const std::optional<std::string>& value)
{
    // None becomes an invalid QVariant, which write() takes as an order to remove the key.
    write(key, value ? QVariant(QString::fromStdString(*value)) : QVariant());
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

// The inner block must end before setStringValue(), because write() locks the same mutex again.
void Defaults::setPairingCode(const std::optional<std::string>& code)
{
    {
        // The code is a secret: the file that keeps it is the user's alone, from before the
        // code is first written into it (a rewrite keeps the file's mode).
        std::lock_guard lock(m_mutex);
        const std::filesystem::path file = m_settings->fileName().toStdString();
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        // There is no O_TRUNC, so settings already in the file survive. The mode given here
        // applies only to a newly created file; the chmod below covers one that already existed.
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

// The text is stored unchecked, and this setter cannot remove the key.
void Defaults::setLinkMode(const std::string& mode)
{
    setStringValue(kLinkModeKey, mode);
}

// A missing key reads as false, and so does other text such as "1" or "True".
bool Defaults::allowKeylessHello() const
{
    const QVariant v = read(kAllowKeylessHelloKey);
    // An INI file keeps booleans as text; anything but a clear "true" keeps the safe default.
    return v.isValid()
        && (v.typeId() == QMetaType::Bool ? v.toBool() : v.toString() == QStringLiteral("true"));
}

void Defaults::setAllowKeylessHello(bool allow)
{
    write(kAllowKeylessHelloKey, allow);
}

// Unlike the getters that fall back to false, this keeps "not set" apart from "off". The text
// match is exact, so "True" gives none.
std::optional<bool> Defaults::boolValue(const QString& key) const
{
    const QVariant v = read(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        if (v.toString() == QStringLiteral("true"))
            return true;
        if (v.toString() == QStringLiteral("false"))
            return false;
    }
    return std::nullopt;
}

// "1080" gives 1080, while "1080.5" and empty text fail to parse and give none. The range is not
// checked, so zero or a negative number is returned as stored.
std::optional<std::int64_t> Defaults::exportOutputHeight() const
{
    const QVariant v = read(kExportOutputHeightKey);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong n = v.toString().toLongLong(&ok);
        return ok ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void Defaults::setExportOutputHeight(std::int64_t height)
{
    // The cast makes the stored type LongLong, which the getter's switch accepts; on 64-bit Linux
    // std::int64_t is long, a separate Qt type that the switch does not list.
    write(kExportOutputHeightKey, QVariant::fromValue(static_cast<qlonglong>(height)));
}

std::optional<bool> Defaults::exportFast() const
{
    return boolValue(kExportFastKey);
}

void Defaults::setExportFast(bool fast)
{
    write(kExportFastKey, fast);
}

std::optional<bool> Defaults::exportRemovePenTaps() const
{
    return boolValue(kExportRemovePenTapsKey);
}

void Defaults::setExportRemovePenTaps(bool remove)
{
    write(kExportRemovePenTapsKey, remove);
}

std::optional<std::string> Defaults::exportOrientation() const
{
    return stringValue(kExportOrientationKey);
}

void Defaults::setExportOrientation(const std::string& orientation)
{
    setStringValue(kExportOrientationKey, orientation);
}

std::optional<double> Defaults::exportCalibration(const std::string& suffix) const
{
    const QVariant v = read(kExportCalibrationPrefix + QString::fromStdString(suffix));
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
    write(kExportCalibrationPrefix + QString::fromStdString(suffix), value);
}

// A key never written reads as false, the same as one stored as false.
bool Defaults::loginItemDefaultsInitialized() const
{
    const QVariant v = read(kLoginItemDefaultsInitializedKey);
    return v.isValid()
        && (v.typeId() == QMetaType::Bool ? v.toBool() : v.toString() == QStringLiteral("true"));
}

void Defaults::setLoginItemDefaultsInitialized(bool initialized)
{
    write(kLoginItemDefaultsInitializedKey, initialized);
}

} // namespace glyphory
