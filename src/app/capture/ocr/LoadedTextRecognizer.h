#pragma once

#include "capture/TextRecognizer.h"

#include <memory>
#include <mutex>

namespace kelvark {

// The platform recogniser, opened from its module on the first recognition rather than at
// start. Thread-safe like the recogniser it stands for. A module that cannot be loaded
// makes each recognition throw ModuleLoadError (and is tried again the next time).
class LoadedTextRecognizer : public TextRecognizer
{
public:
    QList<RecognizedLine> recognize(const QImage &image) const override;

private:
    const TextRecognizer &loaded() const;

    mutable std::mutex m_mutex;
    mutable std::unique_ptr<TextRecognizer> m_recognizer;
};

} // namespace kelvark
