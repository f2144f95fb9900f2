#pragma once
// The freedesktop symbolic icons of the window, from the Adwaita theme named explicitly (the
// desktop's own theme may lack them), tinted to one colour as symbols are. QML asks for
// "image://symbolic/<icon name>/<rrggbb or aarrggbb>"; the requested size is the icon's side.
//
// Called by the scene graph's image loading (any thread); reads only the icon theme.

#include <QQuickImageProvider>

class QQmlEngine;

namespace glyphory {

inline constexpr const char* kSymbolicIconTheme = "Adwaita";

class SymbolicIconProvider final : public QQuickImageProvider {
public:
    SymbolicIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// A symbolic icon of `name` `side` pixels square in `color`; null when the theme lacks it.
// Names the theme first when another one is current. Main thread.
QImage symbolicIcon(const QString& name, int side, const QColor& color);

// Names the icon theme (and adds the system's icon folders where the platform gave none).
void useSymbolicIconTheme();
// The same, and adds the provider to `engine` (which owns it).
void installSymbolicIcons(QQmlEngine& engine);

} // namespace glyphory
