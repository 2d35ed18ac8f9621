#pragma once

#include "capture/CaptureGeometry.h"
#include "capture/TextRecognizer.h"
#include "capture/WordChoice.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace kelvark {

// A recognised word (case kept) and its box on screen in Qt global coordinates.
struct HoveredTextContext {
    QString text;
    QRectF screenRect;
};

// Reads the English word under the mouse pointer: captures the area around it, recognises
// the text off the main thread, and picks the word under or nearest the pointer.
class HoverTextReader
{
public:
    struct CaptureContext {
        QImage image; // pixels at the screen's device pixel ratio
        QRectF sourceRect; // screen-local
        QRectF screenFrame; // Qt global
        QPointF pointerInImage;
    };

    explicit HoverTextReader(std::unique_ptr<TextRecognizer> recognizer = {});

    // Whether the screen capture shows other programs' windows. Under XWayland it shows X11
    // windows only (Wayland windows are black there); the failure text says so.
    void setSeesOtherWindows(bool sees) { m_seesOtherWindows = sees; }
    bool seesOtherWindows() const { return m_seesOtherWindows; }

    // Never fails: the word or nothing. Writes its outcome to the diagnostic log.
    QCoro::Task<std::optional<HoveredTextContext>> readHoveredText(std::stop_token token) const;

    // Locates the pointer's screen and captures the clipped area (main thread).
    // Throws HoverTextError.
    static CaptureContext captureContext(QSizeF captureSize = hoverCaptureSize);
    // Recognition (of highlighted text too) and choice of word, off the main thread.
    QCoro::Task<std::optional<RecognizedWord>> recognizeWord(
        QPointF pointerInImage, QImage image, std::stop_token token) const;

    // The program's reverse-DNS identifier (its keychain service is named after it) and
    // its version, for the log.
    static constexpr const char *programIdentifier = "app.quillmere.english";
    static QString programId();
    static QString programVersion();

private:
    std::shared_ptr<const TextRecognizer> m_recognizer;
    // One thread, so the recognition model is loaded once and stays loaded.
    std::shared_ptr<QThreadPool> m_thread;
    bool m_seesOtherWindows = true;
};

} // namespace kelvark
