// Times each text source from the call to the answer (20 runs each) and the recognition
// of one captured area at scale 1 and 2. Needs a display, xdotool and zenity.
#include "capture/HoverTextReader.h"
#include "capture/SelectedTextReader.h"
#include "capture/WordChoice.h"
#include "capture/ocr/TesseractTextRecognizer.h"

#include "support/AwaitTask.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kelvark;

namespace {

// Measures how long it takes to get text by each route and prints median, mean, p90 and maximum
// for each. main first recognizes images drawn in memory, then reads selections from a zenity
// editor driven through xdotool, then reads text under the cursor from a window of its own. Every
// figure goes through time, which collects the durations, and report, which prints them. The
// blocks run in order and share the display's focus, selection and cursor, so each one closes its
// editor or window before the next begins. Slow figures do not change the exit status.
constexpr int runs = 20;

// Takes the list by value, so sorting leaves the caller's copy alone. It needs at least one value,
// since it indexes the list and divides by its size. With 20 values the median is ms[10], the
// upper of the two middle ones, and p90 is ms[18], the second largest.
void report(const char *what, QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    std::printf("%-44s median %7.1f ms  mean %7.1f  p90 %7.1f  max %7.1f  (n=%lld)\n", what, ms[ms.size() / 2],
        sum / ms.size(), ms[qsizetype(ms.size() * 0.9)], ms.last(), static_cast<long long>(ms.size()));
    // Shows each figure as soon as it is ready, even when stdout is a pipe.
    std::fflush(stdout);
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

QByteArray run(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForStarted();
    QSignalSpy finished(&process, &QProcess::finished);
    // A process that failed to start or has already ended would not emit finished again, and the
    // wait would last the full 15 seconds. Waiting through the spy keeps this program's event loop
    // running meanwhile.
    if (process.state() != QProcess::NotRunning)
        finished.wait(15000);
    return process.readAllStandardOutput();
}

struct Editor {
    QProcess process;
    QString window;
    Editor(const QString &title, bool accessible)
    {
        const QString path = QDir::tempPath() + QStringLiteral("/bench.txt");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("  hello world\nsecond line here\n");
        file.close();
        auto env = QProcessEnvironment::systemEnvironment();
        // With NO_AT_BRIDGE set to 1, GTK does not join the accessibility bus, so a reader has to
        // get the text another way.
        env.insert(QStringLiteral("NO_AT_BRIDGE"), accessible ? QStringLiteral("0") : QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("zenity"),
            {QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--title=") + title,
                QStringLiteral("--filename=") + path});
        // --sync blocks until a visible window matches, and the anchors demand the whole title.
        // The first line of the output is the window id used below.
        window = QString::fromLatin1(
            run({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
                .split('\n')
                .value(0));
        run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        run({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("80"),
            QStringLiteral("40"), QStringLiteral("click"), QStringLiteral("1")});
        // From the start of the text, shift+Down selects the first line with its leading blanks
        // and its line break.
        run({QStringLiteral("key"), QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down")});
        // xdotool returns once the keys are sent, so the editor gets time to act on them.
        QTest::qWait(500);
    }
    ~Editor()
    {
        process.kill();
        process.waitForFinished();
    }
};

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
        painter.drawText(40, 188, QStringLiteral("Yesterday I said nothing at all."));
    }
};

QImage renderedArea(qreal ratio)
{
    // The ratio scales the pixels, not the layout: at 2 the image is 1040x380 and the 15 pixel
    // font is drawn 30 pixels high. The ratio must be set before the painter opens for the
    // coordinates below to stay the same.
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

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    std::printf("screen ratio %.1f\n", QGuiApplication::primaryScreen()->devicePixelRatio());

    TesseractTextRecognizer recognizer;
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage image = renderedArea(ratio);
        recognizer.recognize(image); // loads the model once
        report(ratio == 1.0 ? "OCR of one 520x190 capture at scale 1" : "OCR of one 520x190 capture at scale 2",
            time([&] { bestWord(QPointF(0.5, 0.5), recognizedWords(recognizer.recognize(image)), image.size()); }));
    }

    {
        Editor editor(QStringLiteral("BenchAccessible"), true);
        SelectedTextReader reader;
        // An untimed read, so that first-call costs stay out of the figures.
        test::awaitTask(reader.readSelection({}));
        report("readSelection, answered by accessibility", time([&] { test::awaitTask(reader.readSelection({})); }));
        report("  accessibility method alone", time([&] { test::awaitTask(reader.readAccessibilitySelection()); }));
    }
    {
        Editor editor(QStringLiteral("BenchPlain"), false);
        report("readSelection, answered by PRIMARY", time([&] {
            SelectedTextReader fresh; // PRIMARY counts as new for a reader that never used it
            test::awaitTask(fresh.readSelection({}));
        }));
        report("  PRIMARY method alone", time([&] {
            SelectedTextReader fresh;
            test::awaitTask(fresh.readPrimarySelection());
        }));
        // Unlike the fresh readers above, this one is kept for all runs, because it must remember
        // that PRIMARY was used.
        SelectedTextReader reader;
        test::awaitTask(reader.readSelection({})); // spends PRIMARY
        report("readSelection, answered by the clipboard", time([&] { test::awaitTask(reader.readSelection({})); }));
        report("  clipboard method alone", time([&] { test::awaitTask(reader.readClipboardSelection({})); }));
    }
    {
        TextWindow window;
        // Without a frame the drawn area starts at the window's own position, which the cursor
        // position below relies on.
        window.setFlag(Qt::FramelessWindowHint);
        window.setGeometry(20, 20, 900, 400);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        QTest::qWait(300);
        // Window position plus (300, 55), which is just above the first sentence's baseline at y =
        // 60.
        QCursor::setPos(QPoint(20 + 300, 20 + 55));
        HoverTextReader hover;
        test::awaitTask(hover.readHoveredText({}));
        // Timed apart to show how much of the next figure is capture rather than recognition.
        report("  screen capture of the area alone", time([&] { HoverTextReader::captureContext(); }));
        report("hover OCR method alone (capture + recognition)",
            time([&] { test::awaitTask(hover.readHoveredText({})); }));
    }
    return 0;
}
