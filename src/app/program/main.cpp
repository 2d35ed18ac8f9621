#include "desktop/ProgramCommand.h"
#include "program/Application.h"
#include "program/CompositionRoot.h"
#include "session/SessionKind.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "support/DiagnosticLog.h"
#include "ui/SingleInstance.h"
#include "ui/UiModule.h"

#include <QApplication>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

#ifdef KELVARK_UI_STATIC_QML_PLUGIN
Q_IMPORT_QML_PLUGIN(Kelvark_UiPlugin)
#endif

namespace {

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

QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Help, version and a wrong option are answered without a display; nothing else is.
int answer(const kelvark::ProgramCommand &command)
{
    const QByteArray text = command.text.toLocal8Bit();
    std::fputs(text.constData(), command.kind == kelvark::ProgramCommand::Kind::Invalid ? stderr : stdout);
    return command.exitStatus();
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace kelvark;
    QApplication::setApplicationName(QStringLiteral("quillmere-english"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmere English"));
    QApplication::setOrganizationName(QStringLiteral("Kelvark"));
    QApplication::setDesktopFileName(QStringLiteral("quillmere-english"));
    QApplication::setApplicationVersion(QStringLiteral(KELVARK_VERSION));
    ProgramCommand command = parseProgramCommand(rawArguments(argc, argv));
    // The toolkit's own options (-platform, -display...) are known once it has taken them.
    const bool toolkitOptions
        = command.kind == ProgramCommand::Kind::Invalid && namesToolkitOption(rawArguments(argc, argv));
    if (command.kind != ProgramCommand::Kind::Run && !toolkitOptions)
        return answer(command);
    // Flat colours and text: the software renderer draws them in less memory and starts
    // faster than a GL context (about 70 MB instead of 180 MB idle where GL is Mesa's).
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Parsing a large library takes longer than the rest of the start; it runs meanwhile.
    // (Should another instance be running, this one only reads the file and leaves.)
    auto libraryLoading = std::make_shared<LibraryLoading>(CardStore::defaultDataFolder());
    // Wayland session with XWayland: the windows go through X11 (session/SessionKind.h).
    if (const QByteArray platform = windowPlatformFor(SessionEnvironment::current()); !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    const std::unique_ptr<QApplication> app = createApplication(argc, argv);
    if (toolkitOptions) {
        command = parseProgramCommand(QApplication::arguments());
        if (command.kind != ProgramCommand::Kind::Run)
            return answer(command);
    }
    // A tray program: closing the last window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultName());
    const SingleInstance::Activation activation = instance.activateRunning(command.request);
    if (activation == SingleInstance::Activation::Shown)
        return 0;
    if (const QString why = SingleInstance::describe(activation); !why.isEmpty())
        diagnosticLog(why);
    instance.listen();

    prepareUi();
    CompositionRoot root(std::move(libraryLoading));
    QObject::connect(&instance, &SingleInstance::requested, &root.application(), &Application::act);
    root.application().launch(command.request);
    return QApplication::exec();
}
