#pragma once

#include "capture/WordChoice.h"

#include <QImage>
#include <QList>

#include <memory>

namespace kelvark {

// On-device text recognition of one captured image (English). Called off the main
// thread, possibly from several threads at once. Throws an Error when recognition fails.
class TextRecognizer
{
public:
    virtual ~TextRecognizer() = default;
    // Lines in reading order, each with its best text and the glyph boxes of that text;
    // lines lower than a fortieth of the image height are left out.
    virtual QList<RecognizedLine> recognize(const QImage &image) const = 0;
};

std::unique_ptr<TextRecognizer> createPlatformTextRecognizer();

} // namespace kelvark
