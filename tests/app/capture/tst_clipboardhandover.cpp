/*
 * Tests on a live X display what is left of the clipboard after a capture process has exited. An
 * editor window supplies the text, the clipboard is filled, and a child process captures the
 * editor's selection and ends; the contents before and after are then compared. The order matters:
 * fill the clipboard, select the line to capture, record the contents, and only then start the
 * manager and the capture. In the rich case this process holds the clipboard itself, so its waits
 * must keep the event loop running.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The exit code of -1 also stands for a program that did not start, crashed or ran out of time, so
// a check for 0 covers these too.
struct Result {
    int exitCode = -1;
    QByteArray out;
};

// Runs a program while the event loop keeps going: it may ask this very process for the
// clipboard.
Result run(const QString &program, const QStringList &arguments, int timeoutMs = 15000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    if (process.state() != QProcess::NotRunning) {
        // Waiting on the signal runs the event loop, whereas QProcess::waitForFinished would leave
        // clipboard requests to this process unanswered and could stall the program being waited
        // for.
        QSignalSpy finished(&process, &QProcess::finished);
        // The state is checked again so that a process ending just as the time runs out is not
        // treated as hung.
        if (!finished.wait(timeoutMs) && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return {};
        }
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

bool xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments).exitCode == 0;
}

using Formats = QMap<QByteArray, QByteArray>;

// The clipboard as another program sees it: every target and its bytes. COMPOUND_TEXT,
// a legacy encoding, is the one target Qt's clipboard does not serve again.
Formats clipboardContents()
{
    Formats formats;
    const QStringList read {
        QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"), QStringLiteral("-t")};
    // If nobody holds the clipboard, this query fails and the map stays empty, which is the result
    // the row without a manager expects.
    const Result targets = run(QStringLiteral("xclip"), read + QStringList {QStringLiteral("TARGETS")});
    if (targets.exitCode != 0)
        return formats;
    for (const QByteArray &target : targets.out.split('\n')) {
        // These targets belong to the selection protocol and carry no clipboard content. A
        // timestamp, for instance, would differ once another program takes over.
        if (target.isEmpty() || target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP"
            || target == "SAVE_TARGETS" || target == "COMPOUND_TEXT")
            continue;
        const Result data = run(QStringLiteral("xclip"), read + QStringList {QString::fromLatin1(target)});
        // A failed read is recorded and not skipped, so a format that could be read before but not
        // afterwards shows up as a difference.
        formats.insert(target, data.exitCode == 0 ? data.out : QByteArray("<unreadable>"));
    }
    return formats;
}

// A program started by the test; stopped and reaped when the test ends, whatever happens.
class Program
{
public:
    Program(const QString &program, const QStringList &arguments, const QStringList &environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Splits at the first "=" only, so a value may itself contain that character.
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        // Errors go straight to the test's own output, while standard output stays readable for
        // the lines the tests wait for.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        process.waitForStarted(10000);
    }
    ~Program()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(10000);
    }
    QProcess process;
};

} // namespace

// A program that put the clipboard back after a Ctrl+C capture holds it itself. When it
// exits, the clipboard survives only in a clipboard manager: X11 keeps no selection of a
// client that is gone.
class ClipboardHandOverTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TZ", "UTC");
        tzset();
        // A missing tool fails here, and Qt Test then runs none of the test functions.
        for (const char *program : {"zenity", "xdotool", "xclip"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty(), program);
        QVERIFY(m_folder.isValid());
    }

    void clipboardAfterExit_data()
    {
        QTest::addColumn<bool>("manager");
        QTest::addColumn<bool>("richClipboard"); // else the editor's own copy
        QTest::newRow("clipboard manager running: the editor's copy survives") << true << false;
        QTest::newRow("clipboard manager running: html and binary formats survive") << true << true;
        QTest::newRow("no clipboard manager: gone with the process") << false << false;
    }
    void clipboardAfterExit()
    {
        QFETCH(bool, manager);
        QFETCH(bool, richClipboard);

        const QString path = m_folder.filePath(QStringLiteral("text.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello world\nsecond line here\n");
        file.close();
        const QString title = QStringLiteral("KelvarkHandOver");
        Program editor(QStringLiteral("zenity"),
            {QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--title=%1").arg(title),
                QStringLiteral("--filename=%1").arg(path), QStringLiteral("--width=600"),
                QStringLiteral("--height=300")},
            {QStringLiteral("GTK_THEME=Adwaita"), QStringLiteral("NO_AT_BRIDGE=1")});
        // `--sync` waits until the window exists, bounded by the timeout in run(). If that
        // expires, the output is empty and the check on the window id fails.
        const Result found = run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
        const QString window = QString::fromLatin1(found.out.split('\n').value(0)).trimmed();
        QVERIFY(!window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("80"),
            QStringLiteral("40"), QStringLiteral("click"), QStringLiteral("1")}));

        if (richClipboard) {
            // The clipboard takes ownership of this object, so it is not deleted here.
            auto *mime = new QMimeData;
            mime->setText(QStringLiteral(u"kept text \u4f60\u597d"));
            mime->setHtml(QStringLiteral("<i>kept</i>"));
            // The length is given because the data starts with a zero byte: three raw bytes, a
            // space and "binary" make 10.
            mime->setData(QStringLiteral("application/x-kelvark-test"), QByteArray("\x00\x01\xff binary", 10));
            QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
        } else {
            // The editor copies its second line.
            for (const char *key : {"ctrl+Home", "Down", "shift+End", "ctrl+c"})
                QVERIFY(xdotool({QStringLiteral("key"), QString::fromLatin1(key)}));
            QTRY_VERIFY_WITH_TIMEOUT(clipboardContents().value("UTF8_STRING") == "second line here", 10000);
        }
        // Selects the first line, "hello world", only after the clipboard is filled. The captured
        // text thus differs from what was on the clipboard, and a capture that failed to put the
        // old contents back would be noticed.
        for (const char *key : {"ctrl+Home", "shift+End"})
            QVERIFY(xdotool({QStringLiteral("key"), QString::fromLatin1(key)}));
        const Formats before = clipboardContents();
        // Guards the later comparison, which would prove little if hardly any formats had been
        // offered in the first place.
        QVERIFY(before.size() >= (richClipboard ? 4 : 2));

        std::optional<Program> clipboardManager;
        if (manager) {
            // Built in place, because a Program holds a QProcess and can be neither copied nor
            // moved.
            clipboardManager.emplace(QStringLiteral(KELVARK_CLIPBOARD_MANAGER_DOUBLE), QStringList {});
            QProcess &process = clipboardManager->process;
            // Also stops waiting when the manager has exited, so a failed start shows up in the
            // next comparison without using up the whole timeout.
            QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine() || process.state() == QProcess::NotRunning, 10000);
            QCOMPARE(process.readLine(), QByteArray("ready\n"));
        }

        Program capture(QStringLiteral(KELVARK_CLIPBOARD_CAPTURE_CHILD), {});
        // The event loop keeps going meanwhile: the capture asks this process for the clipboard.
        QTRY_VERIFY_WITH_TIMEOUT(capture.process.state() == QProcess::NotRunning, 30000);
        const QByteArray said = capture.process.readAllStandardOutput();
        QCOMPARE(capture.process.exitCode(), 0);
        QVERIFY2(said.contains("copied hello world\n"), said.constData());

        if (manager) {
            QProcess &process = clipboardManager->process;
            QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
            const QByteArray saved = process.readLine();
            // "saved 0" would mean the manager took over nothing. Waiting for this line also keeps
            // the clipboard from being read before the manager has reported.
            QVERIFY2(saved.startsWith("saved ") && saved != "saved 0\n", saved.constData());
            QCOMPARE(clipboardContents(), before);
        } else {
            // X11 cannot do better: nobody holds the clipboard once its holder is gone.
            QCOMPARE(clipboardContents(), Formats());
        }
    }

private:
    QTemporaryDir m_folder;
};

// The clipboard needs a GUI application and therefore a running display.
QTEST_MAIN(ClipboardHandOverTest)
#include "tst_clipboardhandover.moc"
