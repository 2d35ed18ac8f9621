#pragma once

#include "capture/TextRecognizer.h"

namespace kelvark {

// Tesseract's LSTM engine with the English model. The image is upscaled first: screen
// text is far smaller than the print the model was trained on.
class TesseractTextRecognizer : public TextRecognizer
{
public:
    QList<RecognizedLine> recognize(const QImage &image) const override;

    // Scale applied before recognition for an image captured at the given ratio.
    static qreal upscaleFor(qreal devicePixelRatio);
};

} // namespace kelvark
