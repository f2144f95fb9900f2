/*
 * Turns themed icons into single-colour images for QML. installSymbolicIcons sets up the theme and
 * registers the provider; each request then has its id split into name and colour and is drawn by
 * symbolicIcon, which keeps only the icon's shape. The current icon theme is application-wide
 * state shared by all of these.
 */
#include "studio/screens/theme/SymbolicIcons.h"

#include <QIcon>
#include <QPainter>
#include <QQmlEngine>
#include <QStandardPaths>

namespace glyphory {

QImage symbolicIcon(const QString& name, int side, const QColor& color)
{
    if (QIcon::themeName() != QLatin1String(kSymbolicIconTheme))
        useSymbolicIconTheme();
    const QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() || side <= 0)
        return {};
    QImage image
        = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The theme may deliver another size than asked for, so the image is scaled to fit the
    // requested side.
    if (image.size() != QSize(side, side))
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&image);
    // SourceIn paints the colour only as strongly as the icon's own alpha, so its shape and soft
    // edges stay while its original colours go.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

SymbolicIconProvider::SymbolicIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

QImage SymbolicIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // Splits at the last slash: "go-next/ff8800" gives the icon "go-next" and the colour #ff8800.
    // Without a slash the whole id is the name and the tint is white, as it is for a colour that
    // does not parse.
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor color = slash < 0 ? QColor(Qt::white) : QColor(QLatin1Char('#') + id.mid(slash + 1));
    const int side = requestedSize.isValid() && requestedSize.width() > 0 ? requestedSize.width() : 16;
    QImage image = symbolicIcon(name, side, color.isValid() ? color : QColor(Qt::white));
    if (size)
        *size = image.size();
    return image;
}

void useSymbolicIconTheme()
{
    // Platforms without a desktop theme (offscreen, a bare X server) search no system folder.
    QStringList paths = QIcon::themeSearchPaths();
    // Found folders go after the existing ones, which keep precedence, and the contains test keeps
    // repeated calls from adding duplicates.
    for (const QString& folder : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
        if (!paths.contains(folder))
            paths.push_back(folder);
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QString::fromLatin1(kSymbolicIconTheme));
}

void installSymbolicIcons(QQmlEngine& engine)
{
    useSymbolicIconTheme();
    engine.addImageProvider(QStringLiteral("symbolic"), new SymbolicIconProvider);
}

} // namespace glyphory
