#include "capture/SelectedTextReader.h"
#include "capture/WordChoice.h"
#include "capture/atspi/AtSpiAccessibilitySource.h"
#include "capture/x11/X11SelectionPlatform.h"

#include "support/AwaitTask.h"
#include "support/DiagnosticLog.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using namespace kelvark;

Q_DECLARE_METATYPE(kelvark::SelectionNotReadError::Case)

namespace {

struct Result {
    int exitCode = -1;
    QByteArray out;
};

// Runs a program while the event loop keeps going: some of them ask this very process
// for its clipboard.
Result run(const QString &program, const QStringList &arguments, int timeoutMs = 15000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    if (process.state() != QProcess::NotRunning) {
        QSignalSpy finished(&process, &QProcess::finished);
        if (!finished.wait(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            return {};
        }
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

bool xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments).exitCode == 0;
}

using Formats = QMap<QByteArray, QByteArray>;

// The clipboard as another program sees it: every target and its bytes.
Formats clipboardContents()
{
    Formats formats;
    const Result targets = run(QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"), QStringLiteral("-t"),
            QStringLiteral("TARGETS")});
    if (targets.exitCode != 0)
        return formats;
    for (const QByteArray &target : targets.out.split('\n')) {
        if (target.isEmpty() || target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP"
            || target == "SAVE_TARGETS")
            continue;
        const Result data = run(QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"), QStringLiteral("-t"),
                QString::fromLatin1(target)});
        formats.insert(target, data.exitCode == 0 ? data.out : QByteArray("<unreadable>"));
    }
    return formats;
}

void fillClipboard()
{
    auto *mime = new QMimeData;
    mime->setText(QStringLiteral(u"kept text \u4f60\u597d"));
    mime->setHtml(QStringLiteral("<i>kept</i>"));
    mime->setData(QStringLiteral("application/x-kelvark-test"), QByteArray("\x00\x01\xff binary", 10));
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

QString logText()
{
    QFile file(diagnosticLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A real X program started by the test, with its window found by title; stopped and
// reaped when the test ends, whatever happens.
class Program
{
public:
    Program(
        const QString &program, const QStringList &arguments, const QString &title, const QStringList &environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return;
        const Result found = run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
        window = QString::fromLatin1(found.out.split('\n').value(0)).trimmed();
    }
    ~Program()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

    QRect geometry() const
    {
        const Result shell
            = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QMap<QString, int> values;
        for (const QByteArray &line : shell.out.split('\n'))
            values.insert(QString::fromLatin1(line).section(QLatin1Char('='), 0, 0),
                QString::fromLatin1(line).section(QLatin1Char('='), 1).toInt());
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
            values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }

    // Focuses the window, clicks into it at (x, y) of the window and types the keys.
    bool clickAndType(int x, int y, const QStringList &keys)
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window})
            && xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
            && (keys.isEmpty()
                || xdotool(
                    QStringList {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys));
    }

    QString window;

private:
    QProcess m_process;
};

QString writeText(const QString &name, const QByteArray &content)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return path;
}

// An xterm showing one line, "alpha serendipity gamma", in a font recognition reads well.
std::unique_ptr<Program> terminal(const QString &title, int x = 20)
{
    return std::make_unique<Program>(QStringLiteral("xterm"),
        QStringList {QStringLiteral("-T"), title, QStringLiteral("-geometry"), QStringLiteral("60x8+%1+20").arg(x),
            QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"), QStringLiteral("12"),
            QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("printf 'alpha serendipity gamma\\n'; exec sleep 600")},
        title);
}

// PRIMARY as another program sees it.
QString primaryText()
{
    const Result out
        = run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")});
    return out.exitCode == 0 ? QString::fromUtf8(out.out) : QString();
}

// xclip holding PRIMARY with the text, with no window of its own: no program the user
// could be looking at.
bool xclipHoldsPrimary(const QByteArray &text)
{
    QProcess xclip;
    xclip.start(
        QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")});
    if (!xclip.waitForStarted(5000))
        return false;
    xclip.write(text);
    xclip.closeWriteChannel();
    xclip.waitForFinished(5000); // it forks a server that stays until someone else takes PRIMARY
    return QTest::qWaitFor([&] { return primaryText() == QString::fromUtf8(text); }, 5000);
}

std::unique_ptr<Program> editor(const QString &title, bool accessible)
{
    const QString path = writeText(title + QStringLiteral(".txt"), "  hello world\nsecond line here\nthird\n");
    QStringList environment {QStringLiteral("GTK_THEME=Adwaita")};
    environment << (accessible ? QStringLiteral("NO_AT_BRIDGE=0") : QStringLiteral("NO_AT_BRIDGE=1"));
    return std::make_unique<Program>(QStringLiteral("zenity"),
        QStringList {QStringLiteral("--text-info"), QStringLiteral("--editable"),
            QStringLiteral("--title=%1").arg(title), QStringLiteral("--filename=%1").arg(path),
            QStringLiteral("--width=600"), QStringLiteral("--height=300")},
        title, environment);
}

} // namespace

class SelectedTextReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const char *program : {"zenity", "xterm", "xdotool", "xclip"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty(), program);
    }

    void accessibilitySelection()
    {
        auto gtk = editor(QStringLiteral("KelvarkAccessible"), true);
        QVERIFY(!gtk->window.isEmpty());
        // From the start of the text to the start of line two: "  hello world\n".
        QVERIFY(gtk->clickAndType(80, 40, {QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down")}));
        fillClipboard();
        const Formats before = clipboardContents();

        SelectedTextReader reader;
        std::optional<SelectedTextContext> context;
        QString log;
        // The program registers its widgets with the bus a moment after it shows them
        // (until then its PRIMARY selection answers).
        for (int attempt = 0; attempt < 20; ++attempt) {
            const qsizetype logStart = logText().size();
            context = test::awaitTask(reader.readSelection({}));
            log = logText().mid(logStart);
            if (log.contains(QStringLiteral("method=accessibility")))
                break;
            QTest::qWait(250);
        }
        QVERIFY2(context, qPrintable(log));
        QCOMPARE(context->text, QStringLiteral("hello world"));
        QVERIFY2(QRegularExpression(QStringLiteral("selection method=accessibility chars=11 ms=\\d+\n"))
                     .match(log)
                     .hasMatch(),
            qPrintable(log));
        QVERIFY(context->screenRect);
        QVERIFY2(gtk->geometry().intersects(context->screenRect->toAlignedRect()),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(context->screenRect->x())
                           .arg(context->screenRect->y())
                           .arg(context->screenRect->width())
                           .arg(context->screenRect->height())));
        QCOMPARE(clipboardContents(), before);
    }

    void copiedThroughTheClipboard_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one line") << QStringList {QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down")}
                                  << QStringLiteral("hello world");
        // Inner line breaks are kept, only the ends are trimmed.
        QTest::newRow("two lines") << QStringList {QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down"),
            QStringLiteral("shift+Down")}
                                   << QStringLiteral("hello world\nsecond line here");
    }

    void copiedThroughTheClipboard()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, expected);
        // No accessibility: the selection reaches us through PRIMARY, then through Ctrl+C.
        auto gtk = editor(QStringLiteral("KelvarkPlain"), false);
        QVERIFY(!gtk->window.isEmpty());
        QVERIFY(gtk->clickAndType(80, 40, keys));
        fillClipboard();
        const Formats before = clipboardContents();
        QVERIFY(before.contains("application/x-kelvark-test"));

        SelectedTextReader reader;
        qsizetype logStart = logText().size();
        auto first = test::awaitTask(reader.readSelection({}));
        QString log = logText().mid(logStart);
        QVERIFY2(first, qPrintable(log));
        QCOMPARE(first->text, expected);
        QVERIFY(!first->screenRect);
        QVERIFY2(log.contains(QStringLiteral("AX focused element failed status=")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("selection method=primary chars=%1 ms=").arg(expected.size())),
            qPrintable(log));
        QCOMPARE(clipboardContents(), before);

        // The same selection again: the focused editor still shows it, so PRIMARY answers.
        logStart = logText().size();
        auto second = test::awaitTask(reader.readSelection({}));
        log = logText().mid(logStart);
        QVERIFY2(second, qPrintable(log));
        QCOMPARE(second->text, expected);
        QVERIFY2(log.contains(QStringLiteral("selection method=primary")), qPrintable(log));

        // The copy gives the same text and puts the clipboard back.
        QCOMPARE(test::awaitTask(reader.readClipboardSelection({})).value_or(QString()), expected);
        QCOMPARE(clipboardContents(), before);
    }

    void clipboardOfAnotherProgramComesBack()
    {
        // The editor itself holds the clipboard (its second line, copied), in its own formats.
        auto gtk = editor(QStringLiteral("KelvarkOwner"), false);
        QVERIFY(!gtk->window.isEmpty());
        QVERIFY(gtk->clickAndType(80, 40,
            {QStringLiteral("ctrl+Home"), QStringLiteral("Down"), QStringLiteral("shift+End"), QStringLiteral("ctrl+c"),
                QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down")}));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardContents().value("UTF8_STRING") == "second line here", 10000);
        const Formats before = clipboardContents();

        SelectedTextReader reader;
        QCOMPARE(test::awaitTask(reader.readClipboardSelection({})).value_or(QString()), QStringLiteral("hello world"));

        // Now held by us, every format it offered gives the same bytes. Qt's clipboard
        // answers COMPOUND_TEXT (a legacy encoding) with nothing; it is the one exception.
        const Formats after = clipboardContents();
        QVERIFY(before.size() > 3);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (it.key() != "COMPOUND_TEXT")
                QVERIFY2(after.value(it.key()) == it.value(),
                    QByteArray(it.key() + " before " + it.value().toHex() + " after " + after.value(it.key()).toHex())
                        .constData());
    }

    void terminalNeverGetsCtrlC()
    {
        fillClipboard();
        const Formats before = clipboardContents();
        // Ctrl+C would interrupt the sleep, and the terminal would close.
        auto term = terminal(QStringLiteral("KelvarkTerm"));
        QVERIFY(!term->window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), term->window}));
        // A triple click selects the line.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), term->window, QStringLiteral("30"),
            QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(primaryText().trimmed(), QStringLiteral("alpha serendipity gamma"), 10000);

        // Asked twice (the first-run path: no key yet, the key entered, asked again): the
        // line still highlighted in the focused terminal answers both times.
        SelectedTextReader reader;
        for (int press = 0; press < 2; ++press) {
            const qsizetype logStart = logText().size();
            const auto context = test::awaitTask(reader.readSelection({}));
            const QString log = logText().mid(logStart);
            QVERIFY2(context, qPrintable(log));
            QCOMPARE(context->text, QStringLiteral("alpha serendipity gamma"));
            QVERIFY2(log.contains(QStringLiteral("selection method=primary chars=23 ms=")), qPrintable(log));
            // xterm is not on the accessibility bus: no second attempt, no pause.
            QCOMPARE(log.count(QStringLiteral("AX focused element failed")), 1);
        }

        // Now PRIMARY belongs to a program without a window, and was used: refused. The
        // terminal gets no Ctrl+C; the word under the pointer answers instead, or nothing.
        QVERIFY(xclipHoldsPrimary("elsewhere"));
        QCOMPARE(test::awaitTask(reader.readSelection({})).value_or(SelectedTextContext {}).text,
            QStringLiteral("elsewhere"));
        const qsizetype logStart = logText().size();
        try {
            test::awaitTask(reader.readSelection({}));
        } catch (const SelectionNotReadError &) { }
        const QString log = logText().mid(logStart);
        QVERIFY2(!log.contains(QStringLiteral("method=primary")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("method=clipboard")), qPrintable(log));
        QVERIFY2(
            log.contains(QStringLiteral("method=hover_ocr")) || log.contains(QStringLiteral("selection read failed")),
            qPrintable(log));
        QTest::qWait(300);
        QVERIFY2(term->isRunning(), "Ctrl+C reached the terminal");
        QCOMPARE(clipboardContents(), before);
    }

    // When PRIMARY answers a second lookup, with real programs holding it and real focus.
    void primaryAskedAgain_data()
    {
        QTest::addColumn<bool>("holderIsTerminal"); // else xclip, which has no window
        QTest::addColumn<bool>("focusMovesAway");
        QTest::addColumn<bool>("firstCancelled");
        QTest::addColumn<bool>("answersAgain");
        QTest::newRow("terminal still focused") << true << false << false << true;
        QTest::newRow("terminal left for another window") << true << true << false << false;
        QTest::newRow("terminal left, its lookup cancelled") << true << true << true << true;
        QTest::newRow("held by a program without a window") << false << false << false << false;
        QTest::newRow("held by a program without a window, its lookup cancelled") << false << false << true << true;
    }

    void primaryAskedAgain()
    {
        QFETCH(bool, holderIsTerminal);
        QFETCH(bool, focusMovesAway);
        QFETCH(bool, firstCancelled);
        QFETCH(bool, answersAgain);
        auto term = terminal(QStringLiteral("KelvarkHolder"));
        auto other = terminal(QStringLiteral("KelvarkOther"), 700);
        QVERIFY(!term->window.isEmpty() && !other->window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), term->window}));
        QString expected = QStringLiteral("serendipity");
        if (holderIsTerminal) {
            // A double click on the second word highlights it.
            QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), term->window,
                QStringLiteral("110"), QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"),
                QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
            QTRY_COMPARE_WITH_TIMEOUT(primaryText(), expected, 10000);
        } else {
            expected = QStringLiteral("windowless");
            QVERIFY(xclipHoldsPrimary(expected.toUtf8()));
        }

        SelectedTextReader reader;
        std::stop_source firstLookup;
        QCOMPARE(test::awaitTask(reader.readPrimarySelection(firstLookup.get_token())).value_or(QString()), expected);
        if (firstCancelled)
            firstLookup.request_stop();
        if (focusMovesAway)
            QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), other->window}));
        QCOMPARE(primaryText(), expected); // still highlighted
        QCOMPARE(
            test::awaitTask(reader.readPrimarySelection({})).value_or(QString()), answersAgain ? expected : QString());
    }

    // Recognition of highlighted words on screen: white on black in xterm, white on blue
    // in GTK. The pointer rests on the word a double click highlighted.
    void hoverReadsHighlightedWords_data()
    {
        QTest::addColumn<bool>("gtk");
        QTest::newRow("xterm") << false;
        QTest::newRow("GTK (zenity)") << true;
    }

    void hoverReadsHighlightedWords()
    {
        QFETCH(bool, gtk);
        std::unique_ptr<Program> program;
        QPoint at;
        if (gtk) {
            const QString path = writeText(QStringLiteral("KelvarkHighlight.txt"), "alpha serendipity gamma\n");
            program = std::make_unique<Program>(QStringLiteral("zenity"),
                QStringList {QStringLiteral("--text-info"), QStringLiteral("--title=KelvarkHighlight"),
                    QStringLiteral("--filename=%1").arg(path), QStringLiteral("--width=600"),
                    QStringLiteral("--height=300")},
                QStringLiteral("KelvarkHighlight"),
                QStringList {QStringLiteral("GTK_THEME=Adwaita"), QStringLiteral("NO_AT_BRIDGE=1")});
            at = QPoint(90, 14);
        } else {
            program = terminal(QStringLiteral("KelvarkHighlight"));
            at = QPoint(110, 10);
        }
        QVERIFY(!program->window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), program->window}));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), program->window,
            QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
            QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!primaryText().trimmed().isEmpty(), 10000);
        const QString word = primaryText().trimmed();
        QTest::qWait(300); // the highlight drawn

        HoverTextReader hover;
        QElapsedTimer clock;
        clock.start();
        const auto found = test::awaitTask(hover.readHoveredText({}));
        const qint64 ms = clock.elapsed();
        // What recognition makes of the same pixels without the normalisation, for the record.
        const HoverTextReader::CaptureContext capture = HoverTextReader::captureContext();
        const auto plain = bestWord(capture.pointerInImage,
            recognizedWords(createPlatformTextRecognizer()->recognize(capture.image)), capture.image.size());
        qInfo() << (gtk ? "GTK" : "xterm") << "highlight of" << word << "read as"
                << (found ? found->text : QStringLiteral("nothing")) << "in" << ms
                << "ms; without normalising:" << (plain ? plain->text : QStringLiteral("nothing"));
        QVERIFY(found);
        QCOMPARE(found->text, word);
    }

    void nothingSelectedAnywhere()
    {
        fillClipboard();
        const Formats before = clipboardContents();
        // No program, the pointer over the empty root window.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("800"), QStringLiteral("500")}));
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        SelectedTextReader reader;
        const qsizetype logStart = logText().size();
        bool notRead = false;
        try {
            test::awaitTask(reader.readSelection({}));
        } catch (const SelectionNotReadError &) {
            notRead = true;
        }
        QVERIFY(notRead);
        const QString log = logText().mid(logStart);
        // No window has the focus: no program's tree can be waking up, so no second attempt.
        QCOMPARE(log.count(QStringLiteral("AX focused element failed status=")), 1);
        QVERIFY2(log.endsWith(QStringLiteral("selection read failed\n")), qPrintable(log));
        QCOMPARE(clipboardContents(), before);
    }

    // The desktop's switch reads off, yet a GTK program answers over the bus: nothing
    // selected is the user's to fix, not a missing permission.
    void nothingFoundWithTheSwitchOff()
    {
        QCOMPARE(
            run(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                    QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                    QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                    QStringLiteral("variant:boolean:false")})
                .exitCode,
            0);
        QVERIFY(!test::awaitTask(AtSpiAccessibilitySource().accessibilityEnabled()));
        auto gtk = editor(QStringLiteral("KelvarkNothing"), true);
        QVERIFY(!gtk->window.isEmpty());
        QVERIFY(gtk->clickAndType(80, 40, {QStringLiteral("ctrl+End")})); // nothing selected
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("1400"), QStringLiteral("900")}));
        SelectedTextReader reader;
        // Until the editor shows its focus on the bus, it may read as "not there".
        std::optional<SelectionNotReadError::Case> cause;
        for (int attempt = 0; attempt < 20; ++attempt) {
            try {
                test::awaitTask(reader.readSelection({}));
            } catch (const SelectionNotReadError &error) {
                cause = error.which();
            }
            if (cause == SelectionNotReadError::Case::NothingFound)
                break;
            QTest::qWait(250);
        }
        QCOMPARE(cause, std::optional<SelectionNotReadError::Case>(SelectionNotReadError::Case::NothingFound));
        QVERIFY(SelectionNotReadError(*cause).errorDescription().startsWith(QStringLiteral(u"没有读到选中文本")));
    }

    void hungProgramCostsOnlyTheLimits()
    {
        auto gtk = editor(QStringLiteral("KelvarkHung"), true);
        QVERIFY(!gtk->window.isEmpty());
        // It holds the clipboard and PRIMARY, then stops answering anyone.
        QVERIFY(gtk->clickAndType(
            80, 40, {QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down"), QStringLiteral("ctrl+c")}));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardContents().value("UTF8_STRING").contains("hello world"), 10000);
        // The pointer rests on empty screen, so the last method (reading the word under it)
        // adds only a capture: the time measured is what the hung program costs, not the
        // recognition of its text, which takes seconds on a busy machine.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("1400"), QStringLiteral("900")}));
        // Nor the loading of the recognition model on first use (seconds on a busy machine).
        auto hover = std::make_unique<HoverTextReader>();
        QVERIFY(!test::awaitTask(hover->readHoveredText({})));
        QCOMPARE(::kill(pid_t(gtk->pid()), SIGSTOP), 0);

        QElapsedTimer clock;
        qint64 longestGap = 0;
        qint64 lastTick = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        SelectedTextReader reader(
            std::make_unique<AtSpiAccessibilitySource>(), std::make_unique<X11SelectionPlatform>(), std::move(hover));
        clock.start();
        ticker.start();
        const qsizetype logStart = logText().size();
        try {
            test::awaitTask(reader.readSelection({}));
        } catch (const SelectionNotReadError &) { }
        const qint64 elapsed = clock.elapsed();
        ticker.stop();
        const QString log = logText().mid(logStart);
        qInfo() << "hung program: answered in" << elapsed << "ms, longest main-thread gap" << longestGap << "ms";
        QVERIFY2(!log.contains(QStringLiteral("method=accessibility")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("method=primary")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("method=clipboard")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("hover OCR no word")), qPrintable(log));
        // Generous bounds: Qt's own clipboard would wait 5 s for each format it asks for.
        QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    }

    void cancelledDuringTheAccessibilityPause()
    {
        SelectedTextReader reader;
        std::stop_source stop;
        QTimer::singleShot(20, [&] { stop.request_stop(); });
        const qsizetype logStart = logText().size();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!test::awaitTask(reader.readSelection(stop.get_token())));
        const QString log = logText().mid(logStart);
        QVERIFY2(!log.contains(QStringLiteral("selection read failed")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("selection method=")), qPrintable(log));
    }
};

QTEST_MAIN(SelectedTextReaderTest)
#include "tst_selectedtextreader.moc"
