/*
 * Turns the command line into a ProgramCommand without acting on it: printing and leaving are up
 * to the caller. parseProgramCommand() settles the cases in a fixed order: parse errors, help,
 * version, stray arguments, then the requests. namesToolkitOption() is a separate scan of the raw
 * arguments, for options the parser does not know and would refuse. Both expect the program's name
 * at index 0.
 */
#include "ProgramCommand.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <array>

namespace kelvark {

namespace {

struct RequestOption {
    const char *name;
    const char *description;
    ProgramRequest request;
};

// The same table registers the options and reads them back. ProgramRequest::Start has no row,
// being what remains when no option is given.
constexpr std::array<RequestOption, 5> requestOptions {{
    {"lookup", "Look up the text selected in the program you are using, as the hot key does.", ProgramRequest::Lookup},
    {"library", "Show the vocabulary book.", ProgramRequest::Library},
    {"settings", "Show the settings.", ProgramRequest::Settings},
    {"review", "Show today's review.", ProgramRequest::Review},
    {"autostart", "Start in the tray without opening a window (the login entry's start).", ProgramRequest::Background},
}};

// Options of QGuiApplication and its X11 platform that take a value or stand alone.
constexpr std::array<const char *, 22> toolkitOptions {"platform", "platformpluginpath", "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle", "reverse", "session", "display", "geometry",
    "style", "stylesheet", "widgetcount", "name", "title", "visual", "dialogs", "fontengine", "nograb", "dograb"};

// The application's name can still be empty while no application object exists.
QString programName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("quillmere-english") : name;
}

// Both values go in through one arg() call, so a "%1" inside a quoted user argument is not taken
// for a place marker. The request is only a filler for this kind.
ProgramCommand invalid(const QString &problem)
{
    return {ProgramCommand::Kind::Invalid, ProgramRequest::Start,
        QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n").arg(programName(), problem)};
}

} // namespace

ProgramCommand parseProgramCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-platform xcb" is one option, not seven letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Look up English selected in any program and keep the words you learn.\n"
                       "Without an option it shows the vocabulary book; a running program is asked to act."));
    // The parser's own help option would offer --help-all, whose toolkit options it can only
    // list once the application object exists.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show these options."));
    const QCommandLineOption version(
        {QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version."));
    parser.addOption(help);
    parser.addOption(version);
    for (const RequestOption &option : requestOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), QString::fromLatin1(option.description)));

    if (!parser.parse(arguments))
        return invalid(parser.errorText());
    // Help wins over the version, stray arguments and requests, but not over a parse error: --help
    // with an unknown option is still Invalid.
    if (parser.isSet(help)) {
        // The parser's usage line names argv[0], or a placeholder before the application
        // object exists; the program's name is the same either way.
        QString text = parser.helpText();
        text = QStringLiteral("Usage: %1 [option]").arg(programName()) + text.mid(text.indexOf(u'\n'));
        return {ProgramCommand::Kind::Help, ProgramRequest::Start, text};
    }
    if (parser.isSet(version)) {
        return {ProgramCommand::Kind::Version, ProgramRequest::Start,
            QStringLiteral("%1 %2\n").arg(programName(), QCoreApplication::applicationVersion())};
    }
    if (!parser.positionalArguments().isEmpty())
        return invalid(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));

    // Starts out as Run with ProgramRequest::Start, which is the answer when no option is set.
    ProgramCommand command;
    QStringList given;
    // Goes by the table and not by the order typed: "--review --lookup" is reported as "--lookup
    // and --review". An option given twice counts once. With several set, request holds the last
    // match, but the size check below keeps it from being returned.
    for (const RequestOption &option : requestOptions) {
        if (parser.isSet(QString::fromLatin1(option.name))) {
            given.append(QStringLiteral("--") + QString::fromLatin1(option.name));
            command.request = option.request;
        }
    }
    if (given.size() > 1)
        return invalid(QStringLiteral("Give one option at a time, not %1.").arg(given.join(QStringLiteral(" and "))));
    return command;
}

bool namesToolkitOption(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // What follows "--" is positional, so a later "-style" is no option.
        if (argument == QLatin1String("--"))
            return false;
        if (!argument.startsWith(u'-'))
            continue;
        // Drops one or two dashes and whatever follows "=": "-platform" gives "platform" and
        // "--style=fusion" gives "style". A lone "-" leaves an empty name, which matches nothing.
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1).section(u'=', 0, 0);
        for (const char *option : toolkitOptions) {
            if (name == QLatin1String(option))
                return true;
        }
    }
    return false;
}

} // namespace kelvark
