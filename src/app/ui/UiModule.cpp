#include "UiModule.h"

#include "ui/LocalOnlyNetworkFactory.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>

namespace kelvark {

void prepareUi()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Noto CJK carries Latin and Han glyphs alike, so mixed lines look of one piece.
    QFont font = QGuiApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    QGuiApplication::setFont(font);
}

void configureEngine(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Stateless, and it must outlive every engine.
    static LocalOnlyNetworkFactory localOnly;
    engine.setNetworkAccessManagerFactory(&localOnly);
}

} // namespace kelvark
