#pragma once

#include "AccessibilitySource.h"
#include "CaptureGeometry.h"
#include "HoverTextReader.h"
#include "SelectedTextContext.h"
#include "SelectionPlatform.h"
#include "SelectionReading.h"

#include <QList>
#include <QPointF>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace kelvark {

// Reads the text selected in whatever program is in front, by four methods in a fixed
// order: accessibility (twice), the primary selection when it is new, a synthesised copy
// with the clipboard put back afterwards, and the word under the pointer.
class SelectedTextReader : public SelectionReading
{
public:
    static constexpr std::chrono::milliseconds copySettleDelay {25};
    static constexpr std::chrono::milliseconds clipboardWaitLimit {350};
    static constexpr std::chrono::milliseconds clipboardPollInterval {40};
    static constexpr std::array<std::chrono::milliseconds, 2> accessibilityPauses {
        std::chrono::milliseconds(0), std::chrono::milliseconds(60)};

    // The platform's own sources (AT-SPI, X11 selections, Tesseract).
    SelectedTextReader();
    SelectedTextReader(std::unique_ptr<AccessibilitySource> accessibility,
        std::unique_ptr<SelectionPlatform> selections, std::unique_ptr<HoverTextReader> hover);
    ~SelectedTextReader() override;

    QCoro::Task<std::optional<SelectedTextContext>> readSelection(std::stop_token token) override;

    QCoro::Task<std::optional<SelectedTextContext>> readAccessibilitySelection();
    // The primary selection's trimmed text, only when it is not the one a lookup already used.
    QCoro::Task<std::optional<QString>> readPrimarySelection();
    // The trimmed copied text, or nothing; the clipboard is put back on every path.
    QCoro::Task<std::optional<QString>> readClipboardSelection(std::stop_token token);

    // The screens and pointer the accessibility rectangle conversion measures against.
    static QList<ScreenGeometry> currentScreens();

private:
    struct UsedPrimary {
        SelectionOwnership ownership;
        QString text;
    };

    std::unique_ptr<AccessibilitySource> m_accessibility;
    std::unique_ptr<SelectionPlatform> m_selections;
    std::unique_ptr<HoverTextReader> m_hover;
    std::optional<UsedPrimary> m_usedPrimary;
};

} // namespace kelvark
