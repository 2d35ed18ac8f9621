/*
 * Intercepts key events at the window, before the focused item gets them. Menu combinations are
 * compared first, at the override and the press stage; then, in a window that was given a key
 * kind, the single-key rules judge the press. What neither takes goes on to QQuickView.
 */
#include "AppWindow.h"

#include <QKeyEvent>
#include <QQuickItem>

namespace kelvark {

AppWindow::AppWindow(QQmlEngine *engine, const QString &identifier, std::optional<singleKey::WindowKind> keys)
    : QQuickView(engine, nullptr)
    , m_keys(keys)
{
    setObjectName(identifier);
    setResizeMode(QQuickView::SizeRootObjectToView);
}

void AppWindow::addMenuKey(const QKeySequence &keys, std::function<void()> action)
{
    // A sequence of several combinations is matched by its first one alone.
    if (!keys.isEmpty())
        m_menuKeys.append({keys[0], std::move(action)});
}

bool AppWindow::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped, so Ctrl+1 typed on the keypad matches a registered Ctrl+1.
        const QKeyCombination pressed(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key()));
        for (const auto &[combination, action] : std::as_const(m_menuKeys)) {
            if (combination != pressed)
                continue;
            // Claimed at the override stage so that no field takes it; run on the press.
            key->accept();
            // Auto-repeat is swallowed too, so holding the keys down runs the action once.
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                action();
            return true;
        }
    }
    if (m_keys && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const auto action = singleKey::actionFor(
            *m_keys, key->key(), key->modifiers(), key->isAutoRepeat(), singleKey::focusOf(activeFocusItem()));
        if (action != singleKey::Action::None) {
            if (m_handler)
                m_handler(action);
            key->accept();
            return true;
        }
    }
    return QQuickView::event(event);
}

} // namespace kelvark
