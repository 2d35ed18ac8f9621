/*
 * Gives the loading program a new Tesseract recogniser to own.
 */
#include "TextRecognitionModule.h"

#include "capture/ocr/TesseractTextRecognizer.h"
#include "modules/ModuleLibrary.h"

KELVARK_MODULE_ENTRY kelvark::TextRecognizer *quillmere_text_recognizer_v1()
{
    return new kelvark::TesseractTextRecognizer;
}

// Breaks the build when the signature drifts from Entry.
static_assert(std::is_same_v<decltype(quillmere_text_recognizer_v1), kelvark::textrecognitionmodule::Entry>);
