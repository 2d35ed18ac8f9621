#pragma once

#include "ui/SingleKeyRules.h"

#include <QKeySequence>
#include <QList>
#include <QQuickView>

#include <functional>
#include <optional>

namespace kelvark {

// A top-level window of the program hosting one QML view. The lookup and review windows
// take single key presses before any control sees them (see SingleKeyRules).
class AppWindow : public QQuickView
{
    Q_OBJECT

public:
    AppWindow(QQmlEngine *engine, const QString &identifier, std::optional<singleKey::WindowKind> keys = std::nullopt);

    QString identifier() const { return objectName(); }
    // Runs for every taken key; a taken key is swallowed even when this is empty.
    void setSingleKeyHandler(std::function<void(singleKey::Action)> handler) { m_handler = std::move(handler); }
    // A key combination of the main menu, taken before any control sees it. (QShortcut on a
    // Qt Quick window does not fire under QApplication, whose matcher knows widgets only.)
    void addMenuKey(const QKeySequence &keys, std::function<void()> action);

protected:
    bool event(QEvent *event) override;

private:
    std::optional<singleKey::WindowKind> m_keys;
    std::function<void(singleKey::Action)> m_handler;
    QList<std::pair<QKeyCombination, std::function<void()>>> m_menuKeys;
};

} // namespace kelvark
