#pragma once

#include "capture/TextRecognizer.h"

#include <QString>

// The text-recognition module: Tesseract and Leptonica (with their image codecs and
// OpenMP) are mapped only once the first word under the pointer is read.
namespace kelvark::textrecognitionmodule {

inline const QString fileName = QStringLiteral("text-recognition.so");
// Returns a new recogniser, owned by the caller.
inline constexpr char entrySymbol[] = "quillmere_text_recognizer_v1";
using Entry = TextRecognizer *();

} // namespace kelvark::textrecognitionmodule
