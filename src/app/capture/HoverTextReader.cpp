/*
 * Finds the word under the mouse pointer by grabbing the screen around it and running text
 * recognition on the picture. readHoveredText drives the steps: captureContext takes the picture
 * on the calling thread, recognizeWord reads it on a pool thread and picks a word, and the word's
 * box is mapped back to global coordinates. Failures in these steps travel as exceptions up to
 * readHoveredText, which turns them into an empty result.
 */
#include "HoverTextReader.h"

#include "async/Cancellation.h"
#include "capture/HighlightedText.h"
#include "capture/HoverTextError.h"
#include "support/DiagnosticLog.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace kelvark {

namespace {

// X11 asks no permission to read the screen; a platform that does checks here.
bool screenCaptureAllowed()
{
    return true;
}

} // namespace

HoverTextReader::HoverTextReader(std::unique_ptr<TextRecognizer> recognizer)
    : m_recognizer(recognizer ? std::move(recognizer) : createPlatformTextRecognizer())
    , m_thread(std::make_shared<QThreadPool>())
{
    // A single thread makes recognitions queue up, so this reader never runs two at once.
    m_thread->setMaxThreadCount(1);
    // A negative timeout keeps the idle thread alive for the next lookup.
    m_thread->setExpiryTimeout(-1);
}

QString HoverTextReader::programId()
{
    // The desktop file name is reverse-DNS only where the program chose it so.
    QString id = QGuiApplication::desktopFileName();
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    // Two dots are the least accepted: "org.example.app" is used as it stands, while a plain
    // program name falls back to programIdentifier.
    return id.count(QLatin1Char('.')) >= 2 ? id : QString::fromLatin1(programIdentifier);
}

QString HoverTextReader::programVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

HoverTextReader::CaptureContext HoverTextReader::captureContext(QSizeF captureSize)
{
    const QPoint pointer = QCursor::pos();
    QScreen *screen = nullptr;
    for (QScreen *candidate : QGuiApplication::screens()) {
        if (candidate->geometry().contains(pointer)) {
            screen = candidate;
            break;
        }
    }
    // The pointer can be outside every screen rectangle, for example in a gap beside screens of
    // unequal size.
    if (!screen)
        throw HoverTextError(HoverTextError::Case::ScreenUnavailable);
    const QRectF frame = screen->geometry();
    const auto area = captureArea(frame, screen->devicePixelRatio(), pointer, captureSize);
    if (!area)
        throw HoverTextError(HoverTextError::Case::ScreenUnavailable);

    // grabWindow takes logical coordinates relative to the screen, and returns pixels at
    // the screen's ratio. The clipped area keeps whole points so no row is lost.
    const QRect logical = area->sourceRect.toAlignedRect();
    // Window 0 stands for the whole screen. At the default size the halves are 260 and 95, so with
    // a whole-number pointer the aligned rectangle equals sourceRect.
    const QPixmap pixmap = screen->grabWindow(0, logical.x(), logical.y(), logical.width(), logical.height());
    if (pixmap.isNull())
        throw HoverTextError(HoverTextError::Case::CaptureFailed);
    QImage image = pixmap.toImage();
    // normalizedForRecognition sizes its window around the pointer by this ratio.
    image.setDevicePixelRatio(screen->devicePixelRatio());
    return CaptureContext {image, area->sourceRect, frame, area->pointerInImage};
}

QCoro::Task<std::optional<RecognizedWord>> HoverTextReader::recognizeWord(
    QPointF pointerInImage, QImage image, std::stop_token token) const
{
    // These shared copies keep the recognizer and its pool alive while the coroutine is suspended,
    // even if the reader is destroyed meanwhile.
    std::shared_ptr<const TextRecognizer> recognizer = m_recognizer;
    std::shared_ptr<QThreadPool> thread = m_thread;
    QFuture<QList<RecognizedLine>> future = QtConcurrent::run(thread.get(), [recognizer, image, pointerInImage] {
        return recognizer->recognize(normalizedForRecognition(image, pointerInImage));
    });
    // A recognition cannot be stopped midway; it is short, and its answer is dropped.
    const QList<RecognizedLine> lines = co_await future;
    // A cancel that arrived during recognition surfaces here, before a word is chosen.
    throwIfCancelled(token);
    co_return bestWord(pointerInImage, recognizedWords(lines), image.size());
}

QCoro::Task<std::optional<HoveredTextContext>> HoverTextReader::readHoveredText(std::stop_token token) const
{
    QElapsedTimer clock;
    clock.start();
    const bool allowed = screenCaptureAllowed();
    diagnosticLog(QStringLiteral("hover OCR permission preflight=%1 bundle=%2 version=%3")
                      .arg(allowed ? QStringLiteral("true") : QStringLiteral("false"), programId(), programVersion()));
    if (!allowed) {
        diagnosticLog(QStringLiteral("hover OCR unavailable: screen capture permission denied"));
        co_return std::nullopt;
    }
    try {
        // Checked first so that a lookup cancelled early grabs nothing, and inside the try so that
        // it ends as an empty result.
        throwIfCancelled(token);
        const CaptureContext capture = captureContext();
        const auto word = co_await recognizeWord(capture.pointerInImage, capture.image, token);
        const qint64 ms = clock.elapsed();
        if (!word) {
            diagnosticLog(QStringLiteral("hover OCR no word ms=%1").arg(ms));
            co_return std::nullopt;
        }
        diagnosticLog(QStringLiteral("hover OCR word=%1 confidence=%2 ms=%3")
                          .arg(word->text, QString::asprintf("%.2f", double(word->confidence)))
                          .arg(ms));
        // Uses the area and screen frame saved with the picture, since the pointer may have moved
        // during recognition.
        co_return HoveredTextContext {
            word->text, screenRectForImageBox(word->boundingBox, capture.sourceRect, capture.screenFrame)};
    } catch (const CancellationError &) {
        // Cancelling is an ordinary end, so unlike the handler below it logs no failure.
        co_return std::nullopt;
    } catch (const std::exception &error) {
        // Takes capture errors as well as those the recognizer throws on the pool thread, which
        // the awaited future rethrows here.
        diagnosticLog(QStringLiteral("hover OCR failed: ") + describeError(error));
        co_return std::nullopt;
    }
}

} // namespace kelvark
