#include "capture/SelectedTextReader.h"
#include "capture/atspi/AtSpiAccessibilitySource.h"
#include "capture/x11/X11SelectionPlatform.h"

#include "support/DiagnosticLog.h"
#include "support/AwaitTask.h"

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

        // The same selection again: PRIMARY was used already, so the copy answers.
        logStart = logText().size();
        auto second = test::awaitTask(reader.readSelection({}));
        log = logText().mid(logStart);
        QVERIFY2(second, qPrintable(log));
        QCOMPARE(second->text, expected);
        QVERIFY2(log.contains(QStringLiteral("selection method=clipboard chars=%1 ms=").arg(expected.size())),
            qPrintable(log));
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
        QCOMPARE(test::awaitTask(reader.readSelection({})).value_or(SelectedTextContext {}).text,
            QStringLiteral("hello world")); // PRIMARY
        const qsizetype logStart = logText().size();
        QCOMPARE(test::awaitTask(reader.readSelection({})).value_or(SelectedTextContext {}).text,
            QStringLiteral("hello world"));
        QVERIFY(logText().mid(logStart).contains(QStringLiteral("selection method=clipboard")));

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
        Program term(QStringLiteral("xterm"),
            {QStringLiteral("-T"), QStringLiteral("KelvarkTerm"), QStringLiteral("-geometry"),
                QStringLiteral("60x8+20+20"), QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
                QStringLiteral("-fs"), QStringLiteral("12"), QStringLiteral("-e"), QStringLiteral("sh"),
                QStringLiteral("-c"), QStringLiteral("printf 'alpha beta gamma\\n'; exec sleep 600")},
            QStringLiteral("KelvarkTerm"));
        QVERIFY(!term.window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), term.window}));
        // A triple click selects the first line.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), term.window, QStringLiteral("30"),
            QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));

        SelectedTextReader reader;
        qsizetype logStart = logText().size();
        std::optional<SelectedTextContext> first;
        for (int attempt = 0; attempt < 20; ++attempt) {
            first = test::awaitTask(reader.readSelection({}));
            if (first && first->text == u"alpha beta gamma")
                break;
            QTest::qWait(200);
        }
        QString log = logText().mid(logStart);
        QVERIFY2(first, qPrintable(log));
        QCOMPARE(first->text, QStringLiteral("alpha beta gamma"));
        QVERIFY2(log.contains(QStringLiteral("selection method=primary chars=16 ms=")), qPrintable(log));

        // Again: PRIMARY is spent and the terminal gets no Ctrl+C; the word under the
        // pointer answers instead, or nothing.
        logStart = logText().size();
        const auto second = test::awaitTask(reader.readSelection({}));
        log = logText().mid(logStart);
        QVERIFY2(!log.contains(QStringLiteral("method=primary")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("method=clipboard")), qPrintable(log));
        QVERIFY2(
            log.contains(QStringLiteral("method=hover_ocr")) || log.contains(QStringLiteral("selection read failed")),
            qPrintable(log));
        QTest::qWait(300);
        QVERIFY2(term.isRunning(), "Ctrl+C reached the terminal");
        QCOMPARE(clipboardContents(), before);
        Q_UNUSED(second);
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
        QVERIFY(!test::awaitTask(reader.readSelection({})));
        const QString log = logText().mid(logStart);
        QCOMPARE(log.count(QStringLiteral("AX focused element failed status=")), 2);
        QVERIFY2(log.endsWith(QStringLiteral("selection read failed\n")), qPrintable(log));
        QCOMPARE(clipboardContents(), before);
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
        const auto context = test::awaitTask(reader.readSelection({}));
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
        Q_UNUSED(context);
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
