/*
 * readSelection awaits its sources one after another and returns with the first text it gets;
 * nothing from one method is the cue to try the next. contextFrom trims the accessibility text and
 * gives it a place on screen. The last accessibility attempt is kept for failureCause, which picks
 * the error thrown when no method found text. Cancellation while the methods run ends the lookup
 * with nothing instead of an error. The state carried from one lookup to the next is
 * m_lastPrimaryUse, by which a stale primary selection is refused.
 */
#include "SelectedTextReader.h"

#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "support/DiagnosticLog.h"
#include "support/Error.h"
#include "support/TextRules.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <qpa/qplatformscreen.h>

namespace kelvark {

namespace {

QString methodLine(const char *method, const QString &text, const QElapsedTimer &clock)
{
    return QStringLiteral("selection method=%1 chars=%2 ms=%3")
        .arg(QLatin1String(method))
        .arg(text::graphemeCount(text))
        .arg(clock.elapsed());
}

} // namespace

SelectedTextReader::SelectedTextReader(SelectionSources sources)
    : SelectedTextReader(std::move(sources.accessibility), std::move(sources.selections), std::move(sources.hover))
{ }

SelectedTextReader::SelectedTextReader(std::unique_ptr<AccessibilitySource> accessibility,
    std::unique_ptr<SelectionPlatform> selections, std::unique_ptr<HoverTextReader> hover)
    : m_accessibility(std::move(accessibility))
    , m_selections(std::move(selections))
    , m_hover(std::move(hover))
{ }

SelectedTextReader::~SelectedTextReader() = default;

QList<ScreenGeometry> SelectedTextReader::currentScreens()
{
    QList<ScreenGeometry> screens;
    // Without a platform handle the native bounds are worked out: a 1280x720 frame at ratio 1.5
    // becomes 1920x1080, its top-left corner left unscaled.
    for (QScreen *screen : QGuiApplication::screens()) {
        ScreenGeometry geometry;
        geometry.frame = screen->geometry();
        geometry.availableFrame = screen->availableGeometry();
        geometry.devicePixelRatio = screen->devicePixelRatio();
        // The window system's own pixels, the space AT-SPI reports screen extents in.
        geometry.nativeBounds = screen->handle()
            ? QRectF(screen->handle()->geometry())
            : QRectF(geometry.frame.topLeft(), geometry.frame.size() * geometry.devicePixelRatio);
        screens.append(geometry);
    }
    return screens;
}

// A missing focus and a missing text are logged with their status; a selection of white space
// alone gives nothing without a log line.
std::optional<SelectedTextContext> SelectedTextReader::contextFrom(const AccessibilitySelection &selection) const
{
    if (!selection.focusFound) {
        diagnosticLog(QStringLiteral("AX focused element failed status=%1").arg(selection.focusStatus));
        return std::nullopt;
    }
    if (!selection.textFound) {
        diagnosticLog(QStringLiteral("AX selected text failed status=%1").arg(selection.textStatus));
        return std::nullopt;
    }
    const QString trimmed = text::trim(selection.text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QList<ScreenGeometry> screens = currentScreens();
    const QPointF pointer = QCursor::pos();
    std::optional<QRectF> rect;
    // The selection's own box is tried first. The whole element's frame stands in when that box is
    // missing or cannot be converted, and with neither the text is still returned, without a
    // place.
    if (selection.selectionBounds)
        rect = screenRectFromAccessibilityRect(*selection.selectionBounds, screens, pointer);
    if (!rect && selection.elementFrame)
        rect = screenRectFromAccessibilityRect(*selection.elementFrame, screens, pointer);
    return SelectedTextContext {trimmed, rect};
}

QCoro::Task<std::optional<SelectedTextContext>> SelectedTextReader::readAccessibilitySelection()
{
    const AccessibilitySelection selection = co_await m_accessibility->readFocusedSelection();
    co_return contextFrom(selection);
}

// Taken by value, so the attempt lives in the coroutine's frame across the awaits.
QCoro::Task<bool> SelectedTextReader::worthSecondAttempt(AccessibilitySelection first)
{
    AccessibilityAttemptFacts facts;
    facts.busAvailable = first.busAvailable;
    facts.timedOut = first.timedOut;
    facts.focusFound = first.focusFound;
    // Only in this case does the focused program matter to the rule; otherwise the first three
    // facts settle it and the window system is not asked.
    if (facts.busAvailable && !facts.timedOut && !facts.focusFound) {
        const std::optional<qint64> focused = co_await m_selections->focusedProgramId();
        // With process 4120 focused and 3001 and 4120 on the bus the answer is Yes, and a retry
        // follows. If a window has the focus but gives no process id, the fact stays Unknown,
        // which also allows the retry.
        if (focused)
            facts.focusedProgramOnBus
                = first.programsOnBus.contains(*focused) ? FocusedProgramOnBus::Yes : FocusedProgramOnBus::No;
        else if (!co_await m_selections->anyWindowFocused())
            facts.focusedProgramOnBus = FocusedProgramOnBus::NothingFocused;
    }
    co_return retryAccessibilityAfterPause(facts);
}

QCoro::Task<std::optional<QString>> SelectedTextReader::readPrimarySelection(std::stop_token token)
{
    const auto primary = co_await m_selections->readPrimarySelection();
    if (!primary)
        co_return std::nullopt;
    const QString trimmed = text::trim(primary->text);
    if (trimmed.isEmpty())
        co_return std::nullopt;
    PrimarySelectionFacts facts;
    // With no earlier use the facts keep their defaults, and changedSinceLastUse is true by
    // default, so the first selection answers.
    if (m_lastPrimaryUse) {
        facts.changedSinceLastUse = primarySelectionChanged(m_lastPrimaryUse->use, *primary);
        facts.lastUseCancelled = m_lastPrimaryUse->cancelled->load();
        facts.age = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_lastPrimaryUse->at);
    }
    facts.ownerHasFocus = primary->ownerHasFocus;
    if (!primarySelectionAnswers(facts))
        co_return std::nullopt;

    // Recorded only once the selection answers: a refused one leaves the earlier use in place to
    // be compared with next time.
    auto record = std::make_unique<PrimaryUseRecord>();
    record->use = PrimarySelectionUse {primary->ownership, trimmed};
    record->at = std::chrono::steady_clock::now();
    record->cancelled = std::make_shared<std::atomic<bool>>(false);
    // The lookup's token: cancelled while the lookup runs, the use does not count.
    std::function<void()> onCancel = [cancelled = record->cancelled] { cancelled->store(true); };
    // If the token is already stopped, the callback runs during this construction and the use is
    // marked cancelled from the start. The callback holds its own share of the flag, not a pointer
    // to the record.
    record->watch = std::make_unique<std::stop_callback<std::function<void()>>>(token, std::move(onCancel));
    // Replacing the old record destroys its callback too, so an earlier lookup's token no longer
    // has a flag to set here.
    m_lastPrimaryUse = std::move(record);
    co_return trimmed;
}

QCoro::Task<SelectionNotReadError::Case> SelectedTextReader::failureCause(AccessibilitySelection last)
{
    AccessibilityReach reach;
    reach.busAvailable = last.busAvailable;
    // The AT-SPI source lists programs only when it found no focus, so a found focus with an empty
    // list still counts as one program.
    reach.programsOnBus
        = last.focusFound ? std::max<int>(1, int(last.programsOnBus.size())) : int(last.programsOnBus.size());
    // The switch changes the answer only where no program is on the bus.
    if (reach.busAvailable && reach.programsOnBus == 0)
        reach.enabled = co_await m_accessibility->accessibilityEnabled();
    co_return selectionFailureCause(reach);
}

QCoro::Task<std::optional<QString>> SelectedTextReader::readClipboardSelection(std::stop_token token)
{
    if (!co_await m_selections->focusedWindowAcceptsCopy())
        co_return std::nullopt;
    const std::optional<ClipboardSnapshot> snapshot = co_await m_selections->snapshotClipboard();
    // A clipboard that cannot be saved is not touched: clearing it would lose it.
    if (!snapshot)
        co_return std::nullopt;
    // The ownership returned here is what copiedText compares with, so the clipboard must be
    // cleared before the shortcut is posted.
    const SelectionOwnership since = co_await m_selections->clearClipboard(*snapshot);

    std::optional<QString> found;
    try {
        co_await sleepFor(copySettleDelay, token);
        co_await m_selections->postCopyShortcut();
        QElapsedTimer waited;
        waited.start();
        // The text is checked before the time, so even a slow first round gets one look. If only
        // the 40 ms sleeps took time, the check at 320 ms would be followed by one at 360 ms,
        // which passes the 350 ms limit and ends the wait.
        for (;;) {
            co_await sleepFor(clipboardPollInterval, token);
            const auto copied = co_await m_selections->copiedText(since);
            if (copied && !text::trim(*copied).isEmpty()) {
                found = text::trim(*copied);
                break;
            }
            if (waited.elapsed() >= clipboardWaitLimit.count())
                break;
        }
    } catch (...) {
        // Cancelled (or failed) midway: the clipboard still goes back below.
    }
    // Placed after the handler because co_await is not allowed inside one; success, timeout and
    // cancellation all meet here.
    co_await m_selections->restoreClipboard(*snapshot);
    co_return found;
}

QCoro::Task<std::optional<SelectedTextContext>> SelectedTextReader::readSelection(std::stop_token token)
{
    QElapsedTimer clock;
    clock.start();
    // Declared outside the try block because failureCause needs the latest attempt after it.
    AccessibilitySelection last;
    try {
        throwIfCancelled(token);
        last = co_await m_accessibility->readFocusedSelection();
        throwIfCancelled(token);
        if (auto context = contextFrom(last)) {
            diagnosticLog(methodLine("accessibility", context->text, clock));
            co_return context;
        }
        if (co_await worthSecondAttempt(last)) {
            co_await sleepFor(accessibilityRetryPause, token);
            last = co_await m_accessibility->readFocusedSelection();
            throwIfCancelled(token);
            if (auto context = contextFrom(last)) {
                diagnosticLog(methodLine("accessibility", context->text, clock));
                co_return context;
            }
        }
        // Checked before the primary selection is read, since that read may record a use.
        throwIfCancelled(token);

        if (const auto primary = co_await readPrimarySelection(token)) {
            diagnosticLog(methodLine("primary", *primary, clock));
            co_return SelectedTextContext {*primary, std::nullopt};
        }
        throwIfCancelled(token);

        const auto copied = co_await readClipboardSelection(token);
        if (copied && !copied->isEmpty()) {
            diagnosticLog(methodLine("clipboard", *copied, clock));
            co_return SelectedTextContext {*copied, std::nullopt};
        }

        // A cancelled copy still goes on to the hover reader, which gives nothing at once.
        if (const auto hovered = co_await m_hover->readHoveredText(token)) {
            diagnosticLog(methodLine("hover_ocr", hovered->text, clock));
            co_return SelectedTextContext {hovered->text, hovered->screenRect};
        }
        // The hover reader gives nothing both for a cancelled lookup and for no word; without this
        // check a cancelled lookup would go on to throw the error below.
        if (token.stop_requested())
            co_return std::nullopt;
    } catch (const CancellationError &) {
        co_return std::nullopt;
    }
    diagnosticLog(QStringLiteral("selection read failed"));
    SelectionNotReadError::Case cause = co_await failureCause(last);
    // Only NothingFound is narrowed; AccessibilityOff is kept even when the hover reader cannot
    // see other windows.
    if (cause == SelectionNotReadError::Case::NothingFound && !m_hover->seesOtherWindows())
        cause = SelectionNotReadError::Case::NothingFoundWithoutHover;
    throw SelectionNotReadError(cause);
}

} // namespace kelvark
