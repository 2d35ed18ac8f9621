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

bool AppWindow::event(QEvent *event)
{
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
