#include "Application.h"

#include "AppWiring.h"

#include "CardStore.h"
#include "support/DiagnosticLog.h"
#include "LibraryLoading.h"
#include "LibraryViewModel.h"
#include "LookupViewModel.h"
#include "ReviewViewModel.h"
#include "SettingsViewModel.h"
#include "SingleInstance.h"
#include "UiModule.h"
#include "WindowActions.h"
#include "capture/HotKeyManager.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)

namespace kelvark {

namespace {
constexpr std::chrono::milliseconds startupWindowDelay {200};
constexpr std::chrono::milliseconds lookupWindowWarmUpDelay {100};

QIcon trayIcon()
{
    // The tray shows one capital letter, as a glyph on the accent colour.
    QIcon icon;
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
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
// Our windows draw their own palette and fonts, so a desktop's platform theme adds nothing
// to them; GTK's costs about 40 ms and 14 MB at every start, and on a display where no GTK
// program has run yet it probes GL through Mesa (100 ms and 50 MB more). Qt chooses it from
// XDG_CURRENT_DESKTOP, which is therefore hidden while the application object is made,
// unless the user chose a theme.
std::unique_ptr<QApplication> createApplication(int &argc, char *argv[])
{
    static const char desktopVariable[] = "XDG_CURRENT_DESKTOP";
    const bool themeChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME");
    const bool desktopSet = qEnvironmentVariableIsSet(desktopVariable);
    const QByteArray desktop = qgetenv(desktopVariable);
    if (!themeChosen && desktopSet)
        qunsetenv(desktopVariable);
    auto app = std::make_unique<QApplication>(argc, argv);
    if (!themeChosen && desktopSet)
        qputenv(desktopVariable, desktop);
    return app;
}

} // namespace

int Application::run(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("quillmere-english"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmere English"));
    QApplication::setOrganizationName(QStringLiteral("Kelvark"));
    QApplication::setDesktopFileName(QStringLiteral("quillmere-english"));
    QApplication::setApplicationVersion(QStringLiteral(KELVARK_VERSION));
    // Flat colours and text: the software renderer draws them in less memory and starts
    // faster than a GL context (about 70 MB instead of 180 MB idle where GL is Mesa's).
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Parsing a large library takes longer than the rest of the start; it runs meanwhile.
    // (Should another instance be running, this one only reads the file and leaves.)
    auto libraryLoading = std::make_shared<LibraryLoading>(CardStore::defaultDataFolder());
    const std::unique_ptr<QApplication> app = createApplication(argc, argv);
    // A tray program: closing the last window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultName());
    const SingleInstance::Activation activation = instance.activateRunning();
    if (activation == SingleInstance::Activation::Shown)
        return 0;
    if (const QString why = SingleInstance::describe(activation); !why.isEmpty())
        diagnosticLog(why);
    instance.listen();

    prepareUi();
    Application application;
    const std::unique_ptr<QObject> state = wireApplicationState(application, std::move(libraryLoading));
    QObject::connect(&instance, &SingleInstance::activationRequested, &application, &Application::showStartupWindow);
    application.launch();
    return QApplication::exec();
}

Application::Application(QObject *parent)
    : QObject(parent)
    , m_engine(std::make_unique<QQmlEngine>())
    , m_network(new QNetworkAccessManager(this))
    , m_placeholderState(new QObject(this))
    , m_appState(m_placeholderState)
    , m_lookup(new LookupViewModel(this))
    , m_library(new LibraryViewModel(this))
    , m_review(new ReviewViewModel(this))
    , m_settings(new SettingsViewModel(this))
    , m_actions(new WindowActions(this))
{
    configureEngine(*m_engine);
    m_windows = new WindowController(m_engine.get(), {m_lookup, m_library, m_review, m_settings, m_actions}, this);

    connect(m_actions, &WindowActions::openReviewRequested, m_windows, &WindowController::showReview);
    connect(m_actions, &WindowActions::openSettingsRequested, m_windows, &WindowController::showSettings);
    connect(m_actions, &WindowActions::closeWindowRequested, m_windows, &WindowController::closeFrontWindow);
    connect(m_actions, &WindowActions::quitRequested, this, &Application::quit);
    connect(m_lookup, &LookupViewModel::showLibraryRequested, m_windows, &WindowController::showLibrary);
    connect(m_lookup, &LookupViewModel::showSettingsRequested, m_windows, &WindowController::showSettings);
    connect(m_library, &LibraryViewModel::showReviewRequested, m_windows, &WindowController::showReview);
    connect(m_windows, &WindowController::libraryVisibilityChanged, this, [this](bool visible) {
        if (visible)
            m_library->viewAppeared();
        else
            m_library->viewDisappeared();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            becameActive();
    });

    m_settings->set("sessionType",
        qEnvironmentVariable("XDG_SESSION_TYPE", QStringLiteral("x11")).toUpper() == "WAYLAND"
            ? QStringLiteral("Wayland")
            : QStringLiteral("X11"));
    m_library->setSpeechOwner(m_appState);
    connect(m_review, &ReviewViewModel::closeRequested, m_windows, &WindowController::closeFrontWindow);
    connect(m_windows, &WindowController::reviewWillShow, m_review, &ReviewViewModel::startSession);
    m_windows->setReviewKeyHandler([this](singleKey::Action action) {
        switch (action) {
        case singleKey::Action::Speak:
            m_review->speakCurrentCard();
            break;
        case singleKey::Action::Reveal:
            m_review->reveal();
            break;
        case singleKey::Action::Again:
            m_review->answerAgain();
            break;
        case singleKey::Action::Remembered:
            m_review->answerRemembered();
            break;
        case singleKey::Action::None:
            break;
        }
    });

    // Until a selection reader is wired the trigger opens the window for typed lookups.
    m_selectionLookup = [](Present present) { present(std::nullopt); };
}

Application::~Application()
{
    // The windows first: their views still read the view models.
    delete m_windows;
}

void Application::setAppState(QObject *appState)
{
    m_appState = appState;
    m_library->setSpeechOwner(appState);
    m_windows->setAppState(appState);
}

void Application::launch()
{
    diagnosticLog(QStringLiteral("applicationDidFinishLaunching"));
    m_windows->setAppState(m_appState);
    m_windows->applyTheme(m_windows->themeMode());
    diagnosticLog(QStringLiteral("WindowController configured"));
    if (m_hooks.requestAccessibilityTrust)
        m_hooks.requestAccessibilityTrust();
    buildTray();
    registerHotKey();
    // The library window is built during the wait, so that showing it is quick.
    QTimer::singleShot(0, m_windows, &WindowController::prepareLibraryWindow);
    QTimer::singleShot(startupWindowDelay, this, [this] {
        showStartupWindow();
        // Once the library is on screen, the lookup window is built for the first hot key.
        QTimer::singleShot(lookupWindowWarmUpDelay, m_windows, &WindowController::prepareLookupWindow);
    });
}

void Application::buildTray()
{
    m_trayMenu = new QMenu;
    m_trayMenu->addAction(QStringLiteral("查询选中文本"), this, &Application::triggerLookup);
    m_trayMenu->addAction(QStringLiteral("打开生词本"), m_windows, &WindowController::showLibrary);
    m_trayMenu->addAction(QStringLiteral("今日复习"), m_windows, &WindowController::showReview);
    m_trayMenu->addAction(QStringLiteral("设置"), m_windows, &WindowController::showSettings);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(QStringLiteral("退出"), this, &Application::quit);
    m_tray = new QSystemTrayIcon(trayIcon(), this);
    m_tray->setToolTip(QStringLiteral("Quillmere English"));
    m_tray->setContextMenu(m_trayMenu);
    // A click opens the menu too, as a status menu does (the context menu alone needs the
    // other button).
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_trayMenu->popup(QCursor::pos());
    });
    m_tray->show();
}

void Application::registerHotKey()
{
    QPointer<Application> self(this);
    m_hotKeys = new HotKeyManager(
        [self] {
            if (self)
                self->triggerLookup();
        },
        {}, this);
    const int status = m_hotKeys->registerHotKey();
    const QString combination = m_hotKeys->combinationText();
    m_lookup->setHotKeyText(combination);
    m_settings->set("hotKeyText", combination);
    diagnosticLog(QStringLiteral("hotkey command_e registration_status=%1").arg(status));
    if (status != 0) {
        const QString message = combination + QStringLiteral(" 注册失败。你仍然可以从托盘图标查询。");
        if (m_hooks.reportLookupFailure)
            m_hooks.reportLookupFailure(message);
        else
            m_lookup->setFailed(QString(), message);
    }
}

void Application::triggerLookup()
{
    if (!m_triggerGuard.accept(DuplicateTriggerGuard::Clock::now())) {
        diagnosticLog(QStringLiteral("lookup duplicate trigger ignored"));
        return;
    }
    const QPointF pointer = QCursor::pos();
    QPointer<WindowController> windows(m_windows);
    m_selectionLookup([windows, pointer](const std::optional<QRectF> &anchor) {
        if (windows)
            windows->showLookup(anchor, pointer);
    });
}

void Application::showStartupWindow()
{
    diagnosticLog(QStringLiteral("showStartupWindow apiKeyEmpty=%1 accessibilityTrusted=%2")
                      .arg(m_settings->property("apiKeyDraft").toString().isEmpty() ? "true" : "false",
                          m_settings->property("accessibilityTrusted").toBool() ? "true" : "false"));
    m_windows->showLibrary();
}

void Application::becameActive()
{
    if (m_hooks.syncNow)
        m_hooks.syncNow();
    if (!m_windows->anyWindowVisible())
        showStartupWindow();
}

void Application::quit()
{
    diagnosticLog(QStringLiteral("quit action invoked"));
    QCoreApplication::quit();
}

} // namespace kelvark
