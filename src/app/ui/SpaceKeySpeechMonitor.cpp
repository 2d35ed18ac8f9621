/*
 * Speaks a window's registered text when the space bar is pressed there. Each monitor owns at most
 * one entry in a shared registry, keyed by its id. The first update installs a single event filter
 * on the application, and removing the last entry takes it down again. The filter picks the newest
 * entry for the window's object name and calls its callback. The registry has no lock, so all
 * calls belong on the GUI thread.
 */
#include "SpaceKeySpeechMonitor.h"

#include "support/DiagnosticLog.h"
#include "support/TextRules.h"
#include "ui/SingleKeyRules.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace kelvark {

namespace {

struct Entry {
    // Becomes null when the owner is destroyed; the filter tests it before it calls speak.
    QPointer<QObject> owner;
    SpaceKeySpeechMonitor::Speak speak;
    std::optional<QString> currentText;
    QString windowIdentifier;
    // Grows with every update, so registering again makes an entry the newest: of two entries for
    // one window with 3 and 5, the one with 5 is used.
    qint64 sequence = 0;
};

class SpaceKeyFilter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

struct Registry {
    QHash<QUuid, Entry> entries;
    qint64 counter = 0;
    SpaceKeyFilter *filter = nullptr;
};

Registry &registry()
{
    static Registry shared;
    return shared;
}

// Returns a pointer into the hash, good only until an entry is inserted or removed, or null when
// no entry names the window.
const Entry *latestFor(const QString &identifier)
{
    const Entry *best = nullptr;
    for (const Entry &entry : std::as_const(registry().entries)) {
        if (entry.windowIdentifier == identifier && (!best || entry.sequence > best->sequence))
            best = &entry;
    }
    return best;
}

bool SpaceKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // Key events reach the window first, then its items; decide once, at the window.
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (!window)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (key->key() != Qt::Key_Space || (key->modifiers() & held) || key->isAutoRepeat())
        return false;

    QQuickItem *focusItem = window->activeFocusItem();
    if (!focusItem) {
        if (auto *keyWindow = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow()))
            focusItem = keyWindow->activeFocusItem();
    }
    if (singleKey::takesTyping(singleKey::focusOf(focusItem)))
        return false;

    const Entry *entry = latestFor(window->objectName());
    if (!entry) {
        if (auto *keyWindow = QGuiApplication::focusWindow())
            entry = latestFor(keyWindow->objectName());
    }
    // The newest entry decides alone: if it has no text, an older entry for the same window is not
    // tried and the key goes on to the focused item.
    if (!entry || !entry->owner || !entry->currentText || !entry->speak)
        return false;
    const QString text = text::trim(*entry->currentText);
    if (text.isEmpty())
        return false;
    diagnosticLog(QStringLiteral("space key speak chars=%1").arg(text::graphemeCount(text)));
    entry->speak(text);
    // Consumes the press, so no item in the window also reacts to the space.
    return true;
}

} // namespace

SpaceKeySpeechMonitor::SpaceKeySpeechMonitor()
    : m_id(QUuid::createUuid())
{ }

SpaceKeySpeechMonitor::~SpaceKeySpeechMonitor()
{
    remove();
}

void SpaceKeySpeechMonitor::update(
    QObject *owner, Speak speak, const std::optional<QString> &text, const QString &windowIdentifier)
{
    Registry &shared = registry();
    shared.entries.insert(m_id, Entry {owner, std::move(speak), text, windowIdentifier, ++shared.counter});
    // Without an application object there is nothing to filter; the entry is kept and a later
    // update installs the filter.
    if (!shared.filter && QCoreApplication::instance()) {
        shared.filter = new SpaceKeyFilter;
        QCoreApplication::instance()->installEventFilter(shared.filter);
    }
}

void SpaceKeySpeechMonitor::remove()
{
    Registry &shared = registry();
    shared.entries.remove(m_id);
    if (shared.entries.isEmpty() && shared.filter) {
        // The last monitor may be destroyed after the application object, when only the filter
        // itself is left to delete.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(shared.filter);
        delete shared.filter;
        shared.filter = nullptr;
    }
}

bool SpaceKeySpeechMonitor::filterInstalled()
{
    return registry().filter != nullptr;
}

} // namespace kelvark
