#include "Application.h"
#include "LazyIconEngine.h"

#include "capture/HotKeyManager.h"
#include "controllers/AccessibilityStatus.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/SettingsController.h"
#include "controllers/StartHints.h"
#include "desktop/DesktopNotification.h"
#include "session/WaylandHotKey.h"
#include "settings/AppSettings.h"
#include "state/SyncHooks.h"
#include "support/DiagnosticLog.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace kelvark {

namespace {
constexpr std::chrono::milliseconds startupWindowDelay {200};
constexpr std::chrono::milliseconds startSettledDelay {100};

QIcon trayIcon()
{
    // The tray shows one capital letter, as a glyph on the accent colour.
    QIcon icon;
    // Each size is drawn separately, so the letter stays sharper than in one scaled picture. At 16
    // pixels the corner radius is 3.52 and the font int(11.52) = 11 pixels high.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1E, 0xD7, 0x60));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(int(size * 0.72));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Q"));
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
} // namespace

Application::Application(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(parts)
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            becameActive();
    });
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &Application::lastWindowClosed);
}

Application::~Application() = default;

void Application::launch(ProgramRequest request)
{
    diagnosticLog(QStringLiteral("applicationDidFinishLaunching"));
    m_parts.windows->applyTheme(m_parts.windows->themeMode());
    diagnosticLog(QStringLiteral("WindowController configured"));
    if (m_parts.accessibility)
        m_parts.accessibility->request();
    buildTray();
    registerHotKey();
    // The library window is built during the wait, so that showing it is quick; a start
    // that shows no library (with the session, a lookup) builds none to idle with.
    if (request == ProgramRequest::Start || request == ProgramRequest::Library)
        QTimer::singleShot(0, m_parts.windows, &WindowController::prepareLibraryWindow);
    QTimer::singleShot(startupWindowDelay, this, [this, request] {
        act(request);
        // The log's mark that the start is over, once the window it shows is up.
        QTimer::singleShot(startSettledDelay, this, [] { diagnosticLog(QStringLiteral("start settled")); });
    });
}

void Application::act(ProgramRequest request)
{
    diagnosticLog(QStringLiteral("program request ") + QString::fromLatin1(requestWord(request)));
    switch (request) {
    case ProgramRequest::Start:
        showStartupWindow();
        break;
    case ProgramRequest::Background:
        // A start with the session: the tray and the hot key, no window.
        break;
    case ProgramRequest::Lookup:
        triggerLookup();
        break;
    case ProgramRequest::Library:
        m_parts.windows->showLibrary();
        break;
    case ProgramRequest::Settings:
        m_parts.windows->showSettings();
        break;
    case ProgramRequest::Review:
        m_parts.windows->showReview();
        break;
    }
}

void Application::buildTray()
{
    m_trayMenu = new QMenu;
    m_trayMenu->addAction(QStringLiteral("查询选中文本"), this, &Application::triggerLookup);
    m_trayMenu->addAction(QStringLiteral("打开生词本"), m_parts.windows, &WindowController::showLibrary);
    m_trayMenu->addAction(QStringLiteral("今日复习"), m_parts.windows, &WindowController::showReview);
    m_trayMenu->addAction(QStringLiteral("设置"), m_parts.windows, &WindowController::showSettings);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(QStringLiteral("退出"), this, &Application::quit);
    // Drawn once a tray shows it: a desktop without a tray never does.
    m_tray = new QSystemTrayIcon(QIcon(new LazyIconEngine(&trayIcon)), this);
    m_tray->setToolTip(QStringLiteral("Quillmere English"));
    m_tray->setContextMenu(m_trayMenu);
    // A click opens the menu too, as a status menu does (the context menu alone needs the
    // other button).
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_trayMenu->popup(QCursor::pos());
    });
    m_tray->show();
    // The icon appears by itself once a tray does; until then a window is the way in.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        diagnosticLog(QStringLiteral("tray unavailable"));
}

void Application::registerHotKey()
{
    QPointer<Application> self(this);
    m_hotKeys = new HotKeyManager(
        m_parts.appSettings,
        [self] {
            if (self)
                self->triggerLookup();
        },
        {}, this);
    if (m_parts.library)
        m_parts.library->setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
    if (m_parts.waylandHotKey && m_parts.waylandHotKey->isActive()) {
        useWaylandHotKey();
        return;
    }
    const int status = m_hotKeys->registerHotKey();
    const QString combination = m_hotKeys->combinationText();
    m_parts.lookup->setHotKeyText(combination);
    m_parts.settings->setHotKeyText(combination);
    if (m_parts.library)
        m_parts.library->setHotKeyState(
            combination, status != 0, m_parts.appSettings ? m_parts.appSettings->fileName() : QString());
    diagnosticLog(QStringLiteral("hotkey command_e registration_status=%1").arg(status));
    if (status != 0) {
        const QString message = startHints::hotKeyFailedText(combination, QSystemTrayIcon::isSystemTrayAvailable());
        m_parts.lookup->setStatus(LookupStatus::failed(QString(), message));
        showHotKeyTaken(combination);
    }
}

// An X11 grab sees no key pressed in a Wayland window: the desktop's portal or a desktop
// shortcut running the lookup command takes its place, and the library window says which.
void Application::useWaylandHotKey()
{
    WaylandHotKey *hotKey = m_parts.waylandHotKey;
    const QString combination = m_hotKeys->combinationText();
    m_parts.lookup->setHotKeyText(combination);
    m_parts.settings->setHotKeyText(combination);
    connect(hotKey, &WaylandHotKey::pressed, this, &Application::triggerLookup);
    connect(hotKey, &WaylandHotKey::stateChanged, this, [this, hotKey] {
        if (m_parts.library)
            m_parts.library->setDesktopShortcutHint(hotKey->hint(QSystemTrayIcon::isSystemTrayAvailable()));
    });
    hotKey->start(m_hotKeys->combination());
}

// The tray menu says so at its top; the library window tells how to choose another one.
void Application::showHotKeyTaken(const QString &combination)
{
    if (!m_trayMenu)
        return;
    // All three insertions go before this same action, so they end up in call order: notice,
    // instructions, separator, then the old first entry. The notice is disabled because it is only
    // text.
    QAction *first = m_trayMenu->actions().value(0);
    QAction *notice = new QAction(startHints::hotKeyTakenMenuText(combination), m_trayMenu);
    notice->setEnabled(false);
    QAction *howTo = new QAction(QStringLiteral("换快捷键的方法…"), m_trayMenu);
    connect(howTo, &QAction::triggered, m_parts.windows, &WindowController::showLibrary);
    m_trayMenu->insertAction(first, notice);
    m_trayMenu->insertAction(first, howTo);
    m_trayMenu->insertSeparator(first);
}

void Application::triggerLookup()
{
    if (!m_triggerGuard.accept(DuplicateTriggerGuard::Clock::now())) {
        diagnosticLog(QStringLiteral("lookup duplicate trigger ignored"));
        return;
    }
    const QPointF pointer = QCursor::pos();
    QPointer<WindowController> windows(m_parts.windows);
    m_parts.lookup->lookupSelection([windows, pointer](std::optional<QRectF> anchor) {
        if (windows)
            windows->showLookup(anchor, pointer);
    });
    // The lookup window is built on the first use, not ahead: it would hold about 3 MB
    // while the program idles. Built here, it takes shape while the selection is read on
    // the worker threads, so that the first lookup still shows within the budget.
    m_parts.windows->prepareLookupWindow();
}

void Application::showStartupWindow()
{
    // Logs only whether a key is present, not the key itself.
    diagnosticLog(QStringLiteral("showStartupWindow apiKeyEmpty=%1 accessibilityTrusted=%2")
                      .arg(m_parts.settings->apiKeyDraft().isEmpty() ? "true" : "false",
                          m_parts.settings->accessibilityTrusted() ? "true" : "false"));
    m_parts.windows->showLibrary();
}

// Runs on every switch to the active state, so returning to the program with all its windows
// closed opens the library again.
void Application::becameActive()
{
    if (m_parts.sync)
        m_parts.sync->syncNow();
    if (!m_parts.windows->anyWindowVisible())
        showStartupWindow();
}

// Without a tray nothing on screen shows that the program still runs once its last window is
// closed; the desktop's notification says so once, and how to get back and to quit.
void Application::lastWindowClosed()
{
    const bool tell = !m_toldStillRunning && !QSystemTrayIcon::isSystemTrayAvailable();
    diagnosticLog(QStringLiteral("last window closed notice=%1").arg(tell ? "shown" : "none"));
    if (!tell)
        return;
    m_toldStillRunning = true;
    postDesktopNotification(QStringLiteral("Quillmere English 仍在后台运行"),
        QStringLiteral("快捷键照常可用。从应用程序菜单打开 Quillmere English 可回到生词本；在它的任一窗口里按 "
                       "Ctrl+Q 退出。"));
}

void Application::quit()
{
    diagnosticLog(QStringLiteral("quit action invoked"));
    QCoreApplication::quit();
}

} // namespace kelvark
