/*
 * Checks, with no window or display, how a command line becomes a ProgramCommand and how a
 * ProgramRequest is turned into a word and back. The parse rows pass a full argument list to
 * parseProgramCommand and compare the kind, request, exit status and printed text of the result.
 * Separate rows test namesToolkitOption, which only answers whether a list holds a toolkit option.
 * The name and version set in initTestCase are shared by the rows, since the help and version
 * texts are expected to show them.
 */
#include "desktop/ProgramCommand.h"

#include <QCoreApplication>
#include <QTest>

using namespace kelvark;
using Kind = ProgramCommand::Kind;

class ProgramCommandTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must be set before the rows run: the --version row expects exactly this name, a space,
        // this version and a newline.
        QCoreApplication::setApplicationName(QStringLiteral("quillmere-english"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<ProgramRequest>("request");
        // Words the printed text must hold.
        QTest::addColumn<QStringList>("says");

        // Rows give only what the user types; the program path goes in front as element 0, as in
        // argv. With says left out, no wording is checked.
        const auto row
            = [](const char *name, QStringList arguments, Kind kind, ProgramRequest request, QStringList says = {}) {
                  arguments.prepend(QStringLiteral("/usr/bin/quillmere-english"));
                  QTest::newRow(name) << arguments << kind << request << says;
              };
        row("no option: a start by the user", {}, Kind::Run, ProgramRequest::Start);
        row("--lookup", {"--lookup"}, Kind::Run, ProgramRequest::Lookup);
        row("--library", {"--library"}, Kind::Run, ProgramRequest::Library);
        row("--settings", {"--settings"}, Kind::Run, ProgramRequest::Settings);
        row("--review", {"--review"}, Kind::Run, ProgramRequest::Review);
        row("--autostart", {"--autostart"}, Kind::Run, ProgramRequest::Background);
        // A repeat of the same option counts as one command; only two different ones clash, as in
        // the "two commands" row.
        row("one option given twice", {"--library", "--library"}, Kind::Run, ProgramRequest::Library);
        // Rows that don't run the program still expect Start as the request, so kind has to be
        // looked at before request.
        row("--help", {"--help"}, Kind::Help, ProgramRequest::Start,
            {"Usage: quillmere-english", "--lookup", "--library", "--settings", "--review", "--autostart",
                "--version"});
        row("-h", {"-h"}, Kind::Help, ProgramRequest::Start, {"--lookup"});
        row("--help-all is not an option", {"--help-all"}, Kind::Invalid, ProgramRequest::Start, {"help-all"});
        // Help wins over the command beside it, and the whole option list is printed, not just the
        // part on --lookup.
        row("--help beside a command", {"--lookup", "--help"}, Kind::Help, ProgramRequest::Start, {"--review"});
        row("--version", {"--version"}, Kind::Version, ProgramRequest::Start, {"quillmere-english 1.4.2\n"});
        row("-v", {"-v"}, Kind::Version, ProgramRequest::Start, {"1.4.2"});
        row("unknown option", {"--bogus"}, Kind::Invalid, ProgramRequest::Start, {"bogus", "quillmere-english --help"});
        row("unknown option beside a good one", {"--library", "--frobnicate"}, Kind::Invalid, ProgramRequest::Start,
            {"frobnicate"});
        row("a misspelt command", {"--lookpu"}, Kind::Invalid, ProgramRequest::Start, {"lookpu"});
        row("a value given to a command", {"--lookup=word"}, Kind::Invalid, ProgramRequest::Start, {"lookup"});
        row("a word after the command", {"--lookup", "serendipity"}, Kind::Invalid, ProgramRequest::Start,
            {"serendipity"});
        row("two commands", {"--lookup", "--review"}, Kind::Invalid, ProgramRequest::Start, {"--lookup and --review"});
        // Read as --lookup, not as the bundled short options -l, -o, -o and so on.
        row("single-dash word is one option", {"-lookup"}, Kind::Run, ProgramRequest::Lookup);
        // The parser itself doesn't know toolkit options, so it has to get the arguments after the
        // application has removed them.
        row("a toolkit option before the application takes it", {"-platform", "xcb"}, Kind::Invalid,
            ProgramRequest::Start, {"platform"});
    }
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Kind, kind);
        QFETCH(ProgramRequest, request);
        QFETCH(QStringList, says);

        const ProgramCommand command = parseProgramCommand(arguments);
        QCOMPARE(command.kind, kind);
        QCOMPARE(command.request, request);
        // Only Invalid gives 2; Help and Version end with 0 like Run.
        QCOMPARE(command.exitStatus(), kind == Kind::Invalid ? 2 : 0);
        if (kind == Kind::Run)
            QVERIFY(command.text.isEmpty());
        else
            QVERIFY(command.text.endsWith(u'\n'));
        for (const QString &word : says)
            QVERIFY2(command.text.contains(word), qPrintable(command.text));
        QVERIFY(!command.text.contains(QStringLiteral("<executable_name>")));
    }

    void toolkitOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("named");
        QTest::newRow("none") << QStringList {"q", "--bogus"} << false;
        QTest::newRow("-platform with its value") << QStringList {"q", "-platform", "xcb"} << true;
        QTest::newRow("--display=") << QStringList {"q", "--display=:3"} << true;
        QTest::newRow("-style beside a command") << QStringList {"q", "--library", "-style", "fusion"} << true;
        // Element 0 is skipped, so even a program called "-platform" gives false.
        QTest::newRow("the program's own name is not an option") << QStringList {"-platform"} << false;
        QTest::newRow("after --, an argument") << QStringList {"q", "--", "-platform"} << false;
        QTest::newRow("a value that looks like one") << QStringList {"q", "platform"} << false;
    }
    void toolkitOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, named);
        QCOMPARE(namesToolkitOption(arguments), named);
    }

    // Every request crosses the single-instance channel as a word and comes back as itself.
    void requestWords()
    {
        // The list is kept by hand: a new request is untested until it is added here.
        for (ProgramRequest request : {ProgramRequest::Start, ProgramRequest::Background, ProgramRequest::Lookup,
                 ProgramRequest::Library, ProgramRequest::Settings, ProgramRequest::Review}) {
            const QByteArray word = requestWord(request);
            QVERIFY(!word.isEmpty());
            QVERIFY(!word.contains('\n'));
            // The round trip also keeps words distinct: if two requests shared one, at least one
            // would come back as the other.
            QCOMPARE(requestFromWord(word), std::optional(request));
        }
        // Pinned because the round trip would pass with any other word too.
        QCOMPARE(requestWord(ProgramRequest::Start), QByteArray("show"));
        // Matching is exact: a capital, a trailing space or an empty word gives no request instead
        // of falling back to Start.
        QCOMPARE(requestFromWord("Show"), std::nullopt);
        QCOMPARE(requestFromWord("show "), std::nullopt);
        QCOMPARE(requestFromWord(""), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(ProgramCommandTest)
#include "tst_programcommand.moc"
