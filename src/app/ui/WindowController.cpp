/*
 * Creates the lookup, library, review and settings windows on first demand and brings them to the
 * front. The show functions open nothing while m_owner is unset; otherwise they make a missing
 * window through createWindow() and hand it to present(), and later calls reuse it. The focus
 * signal and present() together steer the lookup window's stay-on-top flag, so that it floats over
 * other programs but not over the program's own windows. The theme takes a separate path:
 * updateTheme() sets the shared Palette, whose changed() signal recolours windows already made.
 */
#include "WindowController.h"

#include "controllers/AnkiController.h"
#include "controllers/Appearance.h"
#include "controllers/ChatServiceSettings.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/ReviewController.h"
#include "controllers/SettingsController.h"
#include "controllers/SpeechSettings.h"
#include "controllers/StatisticsController.h"
#include "desktop/DesktopIntegration.h"
#include "support/DiagnosticLog.h"
#include "sync/SyncSettings.h"
#include "ui/LookupWindowPlacement.h"
#include "ui/Palette.h"
#include "ui/SystemColorScheme.h"
#include "ui/WindowActions.h"

#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QStandardPaths>

namespace kelvark {

WindowController::WindowController(QQmlEngine *engine, Views views, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_views(views)
    , m_systemScheme(new SystemColorScheme(this))
{
    connect(m_systemScheme, &SystemColorScheme::changed, this, &WindowController::updateTheme);
    // Qt reports "no focus window" only after a short grace period, so a move between two
    // of our windows never lifts the lookup window above the one being activated.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) { updateLookupLevel(focus); });
}

WindowController::~WindowController()
{
    // createWindow() gives the windows no parent, so they are deleted here; a window never made is
    // null, which delete accepts.
    for (AppWindow *window : {m_lookup, m_library, m_review, m_settings})
        delete window;
}

AppWindow *WindowController::createWindow(const QString &identifier, const QString &title, const QString &view,
    QSize size, const QVariantMap &properties, std::optional<singleKey::WindowKind> keys)
{
    auto *window = new AppWindow(m_engine, identifier, keys);
    window->setTitle(title);
    // Must precede setSource(): the initial properties are applied while the root item is created,
    // and setting them later would leave that item without them.
    window->setInitialProperties(properties);
    window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kelvark/Ui/%1.qml").arg(view)));
    if (window->status() == QQuickView::Error) {
        for (const QQmlError &error : window->errors())
            diagnosticLog(QStringLiteral("view load error ") + error.toString());
    }
    window->resize(size);
    window->setColor(Palette::instance()->surface());
    // The window colour is not a QML binding, so it has to be set again when the theme changes.
    // The window is the connection's context, so the connection ends with it.
    connect(
        Palette::instance(), &Palette::changed, window, [window] { window->setColor(Palette::instance()->surface()); });

    // The main menu's keys work in every window.
    if (WindowActions *actions = m_views.actions) {
        // The handlers keep the bare pointer, so the actions object must live as long as the
        // windows' keys can fire. Without one a window gets no menu keys.
        window->addMenuKey(QKeySequence(QStringLiteral("Ctrl+R")), [actions] { actions->openReview(); });
        window->addMenuKey(QKeySequence(QStringLiteral("Ctrl+,")), [actions] { actions->openSettings(); });
        window->addMenuKey(QKeySequence(QStringLiteral("Ctrl+W")), [actions] { actions->closeWindow(); });
        // Where no tray shows the icon, a window is the only place to quit from.
        window->addMenuKey(QKeySequence(QStringLiteral("Ctrl+Q")), [actions] { actions->quit(); });
    }
    return window;
}

QString WindowController::titled(const QString &name)
{
    return name + QStringLiteral(" — Quillmere English");
}

bool WindowController::isOurs(const QWindow *window) const
{
    // The null test comes first because unmade windows are null too: with no focus window, a null
    // m_review would otherwise match and take the lookup window down from the top.
    return window && (window == m_lookup || window == m_library || window == m_review || window == m_settings);
}

void WindowController::setLookupAbove(bool above)
{
    if (m_lookup && m_lookup->flags().testFlag(Qt::WindowStaysOnTopHint) != above)
        m_lookup->setFlag(Qt::WindowStaysOnTopHint, above);
}

// With the library focused this passes false; with the lookup window focused, or null because
// another program is in front, it passes true.
void WindowController::updateLookupLevel(QWindow *focus)
{
    // The floating lookup window would cover the library, review or settings window the
    // user is working in, and take the keys meant for it.
    setLookupAbove(!isOurs(focus) || focus == m_lookup);
}

void WindowController::present(AppWindow *window, bool centre)
{
    // Lowered before the other window shows, as the focus signal that would do the same arrives
    // only later.
    if (window != m_lookup)
        setLookupAbove(false);
    if (centre) {
        QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // Only the position changes, and it does so on each call with centre set, so a window
            // the user moved returns to the middle. A 900 x 600 window in an available area of
            // 1920 x 1040 at 0,0 gets centre 959,519 and top-left 510,220. With no screen the
            // position stays.
            QRect frame = window->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->setPosition(frame.topLeft());
        }
    }
    // show() alone does not bring forward a window that is already visible behind others; raise()
    // and requestActivate() do that.
    window->show();
    window->raise();
    window->requestActivate();
}

void WindowController::showLookup(const std::optional<QRectF> &anchor, QPointF pointer)
{
    diagnosticLog(QStringLiteral("showLookup"));
    if (!m_owner)
        return;
    prepareLookupWindow();
    QList<ScreenArea> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    std::optional<QRectF> primary;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        primary = QRectF(screen->availableGeometry());
    const QRectF frame = lookupPlacement::place(anchor, pointer, screens, primary);
    const int index = lookupPlacement::targetScreen(anchor, pointer, screens);
    // place() and targetScreen() get the same input and so speak of the same screen; the index
    // fits because the list above keeps the order of QGuiApplication::screens(). At -1 the
    // window's screen is left alone and the frame rests on the primary screen or the fixed area.
    if (index >= 0)
        m_lookup->setScreen(QGuiApplication::screens().at(index));
    m_lookup->setGeometry(frame.toRect());
    setLookupAbove(true);
    present(m_lookup, false);
}

void WindowController::prepareLookupWindow()
{
    if (m_lookup || !m_owner)
        return;

    diagnosticLog(QStringLiteral("create lookupWindow"));
    m_lookup = createWindow(QStringLiteral("KelvarkLookupWindow"), titled(QStringLiteral("查询")),
        QStringLiteral("LookupView"), QSize(840, 640),
        {{QStringLiteral("lookup"), QVariant::fromValue(m_views.lookup)}}, singleKey::WindowKind::Lookup);
    m_lookup->setFlag(Qt::WindowStaysOnTopHint, true);
    m_lookup->setMinimumSize(QSize(660, 420));
    // m_lookupKeys is read at the key press, so the handler may be set or replaced before or after
    // the window exists. An empty std::function would throw if called.
    m_lookup->setSingleKeyHandler([this](singleKey::Action action) {
        if (m_lookupKeys)
            m_lookupKeys(action);
    });
}

void WindowController::prepareLibraryWindow()
{
    if (m_library || !m_owner)
        return;
    diagnosticLog(QStringLiteral("create libraryWindow"));
    m_library = createWindow(QStringLiteral("KelvarkLibraryWindow"), titled(QStringLiteral("生词本")),
        QStringLiteral("LibraryView"), QSize(900, 600),
        {{QStringLiteral("library"), QVariant::fromValue(m_views.library)},
            {QStringLiteral("actions"), QVariant::fromValue(m_views.actions)},
            {QStringLiteral("anki"), QVariant::fromValue(m_views.anki)},
            {QStringLiteral("statistics"), QVariant::fromValue(m_views.statistics)}},
        std::nullopt);
    m_library->setMinimumSize(QSize(860, 560));
    connect(m_library, &QWindow::visibleChanged, this, &WindowController::libraryVisibilityChanged);
}

void WindowController::showLibrary()
{
    diagnosticLog(QStringLiteral("showLibrary"));
    if (!m_owner)
        return;
    prepareLibraryWindow();
    present(m_library, true);
}

void WindowController::chooseAnkiExportFile()
{
    AnkiController *anki = m_views.anki;
    if (!anki || !m_owner)
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Not modal to the program: the dialog belongs to the library window and the rest
    // keeps working while it is open.
    auto *dialog = new QFileDialog(nullptr, QStringLiteral("导出 Anki 文件"),
        QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(AnkiController::suggestedFileName),
        AnkiController::fileFilter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    // Creates the native window now; before that windowHandle() would return null and the
    // transient parent could not be set.
    dialog->winId();
    if (QWindow *handle = dialog->windowHandle(); handle && m_library)
        handle->setTransientParent(m_library);
    // With anki as context the connection ends if that object goes while the dialog is open.
    // Cancelling emits no fileSelected(), so nothing is exported.
    connect(dialog, &QFileDialog::fileSelected, anki, [anki](const QString &file) { anki->exportToFile(file); });
    dialog->open();
}

void WindowController::showReview()
{
    diagnosticLog(QStringLiteral("showReview"));
    if (!m_owner)
        return;
    if (!m_review) {
        m_review = createWindow(QStringLiteral("KelvarkReviewWindow"), titled(QStringLiteral("今日复习")),
            QStringLiteral("ReviewView"), QSize(680, 620),
            {{QStringLiteral("review"), QVariant::fromValue(m_views.review)}}, singleKey::WindowKind::Review);
        m_review->setMinimumSize(QSize(560, 520));
        // Every way of closing ends in the window hiding.
        connect(m_review, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                emit reviewClosed();
        });
        m_review->setSingleKeyHandler([this](singleKey::Action action) {
            if (m_reviewKeys)
                m_reviewKeys(action);
        });
    }
    // Emitted before present(), so directly connected slots can prepare the session before the
    // view appears. It comes on each showReview() that gets this far, also with the window already
    // open, whereas reviewClosed() comes only when it hides, so the two need not pair up.
    emit reviewWillShow();
    present(m_review, true);
}

void WindowController::showSettings()
{
    diagnosticLog(QStringLiteral("showSettings"));
    if (!m_owner)
        return;
    if (!m_settings) {
        diagnosticLog(QStringLiteral("create settingsWindow"));
        m_settings
            = createWindow(QString(), titled(QStringLiteral("设置")), QStringLiteral("SettingsView"), QSize(560, 640),
                {{QStringLiteral("settings"), QVariant::fromValue(m_views.settings)},
                    {QStringLiteral("speech"), QVariant::fromValue(m_views.speech)},
                    {QStringLiteral("sync"), QVariant::fromValue(m_views.sync)},
                    {QStringLiteral("appearance"), QVariant::fromValue(m_views.appearance)},
                    {QStringLiteral("chatService"), QVariant::fromValue(m_views.chatService)},
                    {QStringLiteral("desktop"), QVariant::fromValue(m_views.desktop)}},
                std::nullopt);
    }
    present(m_settings, true);
}

bool WindowController::anyWindowVisible() const
{
    for (AppWindow *window : {m_lookup, m_library, m_review, m_settings}) {
        if (window && window->isVisible())
            return true;
    }
    return false;
}

void WindowController::closeFrontWindow()
{
    QWindow *focused = QGuiApplication::focusWindow();
    for (AppWindow *window : {m_lookup, m_library, m_review, m_settings}) {
        if (window && window == focused && window->isVisible()) {
            window->close();
            return;
        }
    }
    // Reached when none of the four visible windows has the focus. The order decides and the
    // library comes last: with the review and library windows both visible, the review window
    // closes. At most one window is closed per call.
    for (AppWindow *window : {m_lookup, m_review, m_settings, m_library}) {
        if (window && window->isVisible()) {
            window->close();
            return;
        }
    }
}

void WindowController::applyTheme(ViewStates::ThemeMode mode)
{
    m_theme = mode;
    updateTheme();
}

void WindowController::updateTheme()
{
    // The desktop's preference counts only in System mode; a mode that is neither Dark nor System
    // gives false even on a dark desktop.
    const bool dark = m_theme == ViewStates::ThemeMode::Dark
        || (m_theme == ViewStates::ThemeMode::System && m_systemScheme->prefersDark());
    Palette::instance()->setDark(dark);
}

void WindowController::setLookupKeyHandler(std::function<void(singleKey::Action)> handler)
{
    m_lookupKeys = std::move(handler);
}

void WindowController::setReviewKeyHandler(std::function<void(singleKey::Action)> handler)
{
    m_reviewKeys = std::move(handler);
}

} // namespace kelvark
