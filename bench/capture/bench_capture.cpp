// Times each way of reading the selection, from the call to the answer (20 runs each):
// accessibility (a GTK editor on the bus), PRIMARY (a word highlighted in xterm, which is
// not on the bus), the clipboard, and the recognition of one captured area at scale 1
// and 2. The hot key path to the window has a budget of 30 ms on the accessibility and
// the PRIMARY paths, recognition one of 200 ms at scale 2 (DESIGN §10); each figure is
// printed beside its budget, and the exit status is 1 when one misses it by more than
// half. Needs a display with an accessibility bus, xdotool, xterm and zenity.
#include "capture/HoverTextReader.h"
#include "capture/SelectedTextReader.h"
#include "capture/WordChoice.h"
#include "capture/ocr/TesseractTextRecognizer.h"
#include "support/BudgetReport.h"

#include "support/AwaitTask.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kelvark;

namespace {

constexpr int runs = 20;

bench::BudgetReport figures(QStringLiteral("capture bench"));

// The median stands against the budget; the 90th percentile is shown beside it.
void report(const QString &what, QList<double> ms, double budget = -1)
{
    std::sort(ms.begin(), ms.end());
    figures.add(what + QStringLiteral(": median"), ms[ms.size() / 2], QStringLiteral("ms"), budget);
    figures.add(what + QStringLiteral(": p90"), ms[qsizetype(ms.size() * 0.9)], QStringLiteral("ms"));
}

QList<double> time(const std::function<void()> &once)
{
    QList<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        once();
        ms << clock.nsecsElapsed() / 1e6;
    }
    return ms;
}

// Reads and discards: a failed read throws, which is a figure too.
void readOnce(SelectedTextReader &reader)
{
    try {
        test::awaitTask(reader.readSelection({}));
    } catch (const SelectionNotReadError &) { }
}

QByteArray xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForStarted();
    QSignalSpy finished(&process, &QProcess::finished);
    if (process.state() != QProcess::NotRunning)
        finished.wait(15000);
    return process.readAllStandardOutput();
}

QString windowTitled(const QString &title)
{
    return QString::fromLatin1(
        xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
            .split('\n')
            .value(0));
}

struct Program {
    QProcess process;
    QString window;
    ~Program()
    {
        process.kill();
        process.waitForFinished();
    }
};

// A GTK editor on the accessibility bus with its first line selected.
void startEditor(Program &editor, const QString &folder)
{
    const QString path = folder + QStringLiteral("/bench.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("  hello world\nsecond line here\n");
    file.close();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    editor.process.setProcessEnvironment(env);
    editor.process.start(QStringLiteral("zenity"),
        {QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--title=BenchAccessible"),
            QStringLiteral("--filename=") + path});
    editor.window = windowTitled(QStringLiteral("BenchAccessible"));
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), editor.window});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), editor.window, QStringLiteral("80"),
        QStringLiteral("40"), QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down")});
}

// xterm with one word highlighted by a double click, focused.
void startTerminal(Program &terminal)
{
    terminal.process.start(QStringLiteral("xterm"),
        {QStringLiteral("-T"), QStringLiteral("BenchTerm"), QStringLiteral("-geometry"), QStringLiteral("60x8+20+20"),
            QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("printf 'serendipity\\n'; exec sleep 600")});
    terminal.window = windowTitled(QStringLiteral("BenchTerm"));
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), terminal.window});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), terminal.window, QStringLiteral("20"),
        QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
}

QImage renderedArea(qreal ratio)
{
    QImage image(QSize(520, 190) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    painter.drawText(10, 60, QStringLiteral("Please don't worry, it's a well-known problem."));
    painter.drawText(10, 100, QStringLiteral("The quick brown fox jumps over the lazy dog."));
    painter.drawText(10, 140, QStringLiteral("Yesterday I said nothing at all."));
    return image;
}

class TextWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        painter.setFont(font);
        painter.drawText(40, 60, QStringLiteral("Please don't worry, it's a well-known problem."));
        painter.drawText(40, 124, QStringLiteral("The quick brown fox jumps over the lazy dog."));
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    const QScreen *screen = QGuiApplication::primaryScreen();
    std::printf("capture bench on display %s (%s), screen %dx%d at scale %.2f, %d runs each\n",
        qgetenv("DISPLAY").constData(), qPrintable(QGuiApplication::platformName()), screen->geometry().width(),
        screen->geometry().height(), screen->devicePixelRatio(), runs);
    std::fflush(stdout);

    TesseractTextRecognizer recognizer;
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage image = renderedArea(ratio);
        recognizer.recognize(image); // loads the model once
        report(QStringLiteral("OCR of one 520x190 area at scale %1").arg(ratio),
            time([&] { bestWord(QPointF(0.5, 0.5), recognizedWords(recognizer.recognize(image)), image.size()); }),
            ratio == 2.0 ? 200 : -1);
    }

    {
        Program editor;
        startEditor(editor, folder.path());
        SelectedTextReader reader;
        // The editor registers its widgets a moment after it shows them.
        for (int i = 0; i < 40; ++i) {
            if (test::awaitTask(reader.readAccessibilitySelection()))
                break;
            QTest::qWait(250);
        }
        report(QStringLiteral("hot key path, answered by accessibility"), time([&] { readOnce(reader); }), 30);
        report(QStringLiteral("  accessibility read alone"),
            time([&] { test::awaitTask(reader.readAccessibilitySelection()); }));
    }
    {
        Program terminal;
        startTerminal(terminal);
        SelectedTextReader reader;
        QTest::qWait(300);
        // Asked again and again: the highlighted word of the focused terminal answers each time.
        report(QStringLiteral("hot key path, answered by PRIMARY (xterm)"), time([&] { readOnce(reader); }), 30);
        report(QStringLiteral("  PRIMARY read alone"), time([&] { test::awaitTask(reader.readPrimarySelection({})); }));
    }
    {
        // A GTK editor off the bus whose PRIMARY is taken by nobody: the copy answers.
        Program editor;
        startEditor(editor, folder.path());
        SelectedTextReader reader;
        QTest::qWait(300);
        report(QStringLiteral("  clipboard read alone"),
            time([&] { test::awaitTask(reader.readClipboardSelection({})); }));
    }
    {
        TextWindow window;
        window.setFlag(Qt::FramelessWindowHint);
        window.setGeometry(20, 20, 900, 300);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        QTest::qWait(300);
        QCursor::setPos(QPoint(20 + 300, 20 + 55));
        HoverTextReader hover;
        test::awaitTask(hover.readHoveredText({}));
        report(QStringLiteral("  screen capture of the area alone"), time([] { HoverTextReader::captureContext(); }));
        report(QStringLiteral("hover OCR (capture + recognition)"),
            time([&] { test::awaitTask(hover.readHoveredText({})); }));
    }
    return figures.print();
}
