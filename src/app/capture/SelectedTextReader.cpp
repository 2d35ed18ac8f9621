#include "SelectedTextReader.h"

#include "support/DiagnosticLog.h"
#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "atspi/AtSpiAccessibilitySource.h"
#include "support/Error.h"
#include "support/TextRules.h"
#include "x11/X11SelectionPlatform.h"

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

SelectedTextReader::SelectedTextReader()
    : SelectedTextReader(std::make_unique<AtSpiAccessibilitySource>(), std::make_unique<X11SelectionPlatform>(),
        std::make_unique<HoverTextReader>())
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

QCoro::Task<std::optional<SelectedTextContext>> SelectedTextReader::readAccessibilitySelection()
{
    const AccessibilitySelection selection = co_await m_accessibility->readFocusedSelection();
    if (!selection.focusFound) {
        diagnosticLog(QStringLiteral("AX focused element failed status=%1").arg(selection.focusStatus));
        co_return std::nullopt;
    }
    if (!selection.textFound) {
        diagnosticLog(QStringLiteral("AX selected text failed status=%1").arg(selection.textStatus));
        co_return std::nullopt;
    }
    const QString trimmed = text::trim(selection.text);
    if (trimmed.isEmpty())
        co_return std::nullopt;
    const QList<ScreenGeometry> screens = currentScreens();
    const QPointF pointer = QCursor::pos();
    std::optional<QRectF> rect;
    if (selection.selectionBounds)
        rect = screenRectFromAccessibilityRect(*selection.selectionBounds, screens, pointer);
    if (!rect && selection.elementFrame)
        rect = screenRectFromAccessibilityRect(*selection.elementFrame, screens, pointer);
    co_return SelectedTextContext {trimmed, rect};
}

QCoro::Task<std::optional<QString>> SelectedTextReader::readPrimarySelection()
{
    const auto primary = co_await m_selections->readPrimarySelection();
    if (!primary)
        co_return std::nullopt;
    const QString trimmed = text::trim(primary->text);
    if (trimmed.isEmpty())
        co_return std::nullopt;
    // A holder that does not stamp its selection is told apart by its text.
    if (m_usedPrimary && m_usedPrimary->ownership == primary->ownership
        && (primary->ownership.timestamp != 0 || m_usedPrimary->text == trimmed))
        co_return std::nullopt;
    m_usedPrimary = UsedPrimary {primary->ownership, trimmed};
    co_return trimmed;
}

QCoro::Task<std::optional<QString>> SelectedTextReader::readClipboardSelection(std::stop_token token)
{
    if (!co_await m_selections->focusedWindowAcceptsCopy())
        co_return std::nullopt;
    const std::optional<ClipboardSnapshot> snapshot = co_await m_selections->snapshotClipboard();
    // A clipboard that cannot be saved is not touched: clearing it would lose it.
    if (!snapshot)
        co_return std::nullopt;
    const SelectionOwnership since = co_await m_selections->clearClipboard(*snapshot);

    std::optional<QString> found;
    try {
        co_await sleepFor(copySettleDelay, token);
        co_await m_selections->postCopyShortcut();
        QElapsedTimer waited;
        waited.start();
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
    co_await m_selections->restoreClipboard(*snapshot);
    co_return found;
}

QCoro::Task<std::optional<SelectedTextContext>> SelectedTextReader::readSelection(std::stop_token token)
{
    QElapsedTimer clock;
    clock.start();
    try {
        for (const auto pause : accessibilityPauses) {
            if (pause.count() > 0)
                co_await sleepFor(pause, token);
            throwIfCancelled(token);
            auto context = co_await readAccessibilitySelection();
            throwIfCancelled(token);
            if (context && !context->text.isEmpty()) {
                diagnosticLog(methodLine("accessibility", context->text, clock));
                co_return context;
            }
        }

        if (const auto primary = co_await readPrimarySelection()) {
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
        if (token.stop_requested())
            co_return std::nullopt;
    } catch (const CancellationError &) {
        co_return std::nullopt;
    }
    diagnosticLog(QStringLiteral("selection read failed"));
    co_return std::nullopt;
}

} // namespace kelvark
