/*
 * Puts off opening the recognition module until the first image arrives: recognize() goes through
 * loaded(), which creates the module's recogniser once and keeps it for later calls.
 */
#include "LoadedTextRecognizer.h"

#include "capture/ocr/TextRecognitionModule.h"
#include "modules/ModuleLibrary.h"

namespace kelvark {

const TextRecognizer &LoadedTextRecognizer::loaded() const
{
    // Simultaneous first calls must create only one recogniser; recognition itself runs after the
    // lock is released.
    const std::lock_guard lock(m_mutex);
    if (!m_recognizer) {
        auto *create = modules::entryFunction<textrecognitionmodule::Entry>(ModuleLoadError::Module::TextRecognition,
            textrecognitionmodule::fileName, textrecognitionmodule::entrySymbol);
        m_recognizer.reset(create());
    }
    return *m_recognizer;
}

QList<RecognizedLine> LoadedTextRecognizer::recognize(const QImage &image) const
{
    return loaded().recognize(image);
}

std::unique_ptr<TextRecognizer> createPlatformTextRecognizer()
{
    return std::make_unique<LoadedTextRecognizer>();
}

} // namespace kelvark
