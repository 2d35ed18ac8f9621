#include "TesseractTextRecognizer.h"

#include "support/Error.h"

#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace kelvark {

namespace {

constexpr qreal minimumTextHeight = 0.025; // of the image height
constexpr qreal wantedUpscaleAtOne = 3.0;
// Lines this unsure are what the engine makes of edges and icons, not text.
constexpr float noiseConfidence = 0.3f;

class RecognitionError : public Error
{
public:
    explicit RecognitionError(QString message)
        : m_message(std::move(message))
    { }
    QString errorDescription() const override { return m_message; }

private:
    QString m_message;
};

// One engine per thread: loading the model costs far more than a recognition, and an
// engine may not be shared between threads.
tesseract::TessBaseAPI &engine()
{
    thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
    if (!api) {
#ifdef _OPENMP
        // The engine's own threads only contend with each other on an area this small, and
        // on a busy machine every step waits for all of them to get a time slice: one
        // capture then took over a minute instead of a third of a second. The engine asks
        // for its team sizes explicitly, which overrides omp_set_num_threads(); no active
        // parallel level serialises every region (this thread's setting only).
        omp_set_max_active_levels(0);
#endif
        auto fresh = std::make_unique<tesseract::TessBaseAPI>();
        if (fresh->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            throw RecognitionError(QStringLiteral("Tesseract could not load its English model"));
        // Scattered screen text, not a page: find every line wherever it is.
        fresh->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        fresh->SetVariable("debug_file", "/dev/null");
        api = std::move(fresh);
    }
    return *api;
}

} // namespace

qreal TesseractTextRecognizer::upscaleFor(qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return std::max(1.0, wantedUpscaleAtOne / ratio);
}

QList<RecognizedLine> TesseractTextRecognizer::recognize(const QImage &image) const
{
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return {};
    const qreal scale = upscaleFor(image.devicePixelRatio());
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    if (scale > 1.0)
        gray = gray.scaled(qRound(gray.width() * scale), qRound(gray.height() * scale), Qt::IgnoreAspectRatio,
            Qt::SmoothTransformation);
    const qreal width = gray.width();
    const qreal height = gray.height();

    tesseract::TessBaseAPI &api = engine();
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    api.SetSourceResolution(qRound(96 * scale * image.devicePixelRatio()));
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw RecognitionError(QStringLiteral("Tesseract could not recognise the captured image"));
    }

    QList<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
        RecognizedLine line;
        bool lineUsable = true;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                line = RecognizedLine {};
                line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
                int l = 0, t = 0, r = 0, b = 0;
                lineUsable = it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)
                    && (b - t) >= minimumTextHeight * height && line.confidence >= noiseConfidence;
            } else if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
                line.text.append(QLatin1Char(' '));
                line.characterBoxes.append(QRectF());
            }
            std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            QString text = symbol ? QString::fromUtf8(symbol.get()) : QString();
            // Without language correction a sans-serif capital I standing alone reads as a
            // bar ("| said"); a bar is no word of English text, the pronoun is.
            if (text == u"|" && it->IsAtBeginningOf(tesseract::RIL_WORD)
                && it->IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL))
                text = QStringLiteral("I");
            int l = 0, t = 0, r = 0, b = 0;
            QRectF box;
            if (it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b) && r > l && b > t)
                box = QRectF(l / width, t / height, (r - l) / width, (b - t) / height);
            line.text.append(text);
            for (qsizetype i = 0; i < text.size(); ++i)
                line.characterBoxes.append(box);
            if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL) && lineUsable
                && !line.text.isEmpty())
                lines.append(line);
        } while (it->Next(tesseract::RIL_SYMBOL));
    }
    api.Clear();
    return lines;
}

} // namespace kelvark
