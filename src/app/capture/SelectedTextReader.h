#pragma once

#include "capture/AccessibilitySource.h"
#include "capture/CaptureGeometry.h"
#include "capture/HoverTextReader.h"
#include "capture/SelectionPlatform.h"
#include "capture/SelectionRules.h"
#include "capture/SelectionSources.h"
#include "state/SelectionReading.h"

#include <QList>
#include <QPointF>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kelvark {

// Reads the text selected in whatever program is in front, by four methods in a fixed
// order: accessibility (a second time after a pause where the program may still be
// waking up), the primary selection (SelectionRules.h says when it answers), a
// synthesised copy with the clipboard put back afterwards, and the word under the pointer.
class SelectedTextReader : public SelectionReading
{
public:
    static constexpr std::chrono::milliseconds copySettleDelay {25};
    static constexpr std::chrono::milliseconds clipboardWaitLimit {350};
    static constexpr std::chrono::milliseconds clipboardPollInterval {40};
    static constexpr std::chrono::milliseconds accessibilityRetryPause {60};

    // This platform's parts (createPlatformSelectionSources()).
    SelectedTextReader();
    explicit SelectedTextReader(SelectionSources sources);
    SelectedTextReader(std::unique_ptr<AccessibilitySource> accessibility,
        std::unique_ptr<SelectionPlatform> selections, std::unique_ptr<HoverTextReader> hover);
    ~SelectedTextReader() override;

    QCoro::Task<std::optional<SelectedTextContext>> readSelection(std::stop_token token) override;

    QCoro::Task<std::optional<SelectedTextContext>> readAccessibilitySelection();
    // The primary selection's trimmed text when it answers; a lookup that runs with
    // `token` then counts as having used it, unless the token is cancelled while it runs.
    QCoro::Task<std::optional<QString>> readPrimarySelection(std::stop_token token = {});
    // The trimmed copied text, or nothing; the clipboard is put back on every path.
    QCoro::Task<std::optional<QString>> readClipboardSelection(std::stop_token token);

    // The screens and pointer the accessibility rectangle conversion measures against.
    static QList<ScreenGeometry> currentScreens();

private:
    struct PrimaryUseRecord {
        PrimarySelectionUse use;
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::unique_ptr<std::stop_callback<std::function<void()>>> watch;
    };

    std::optional<SelectedTextContext> contextFrom(const AccessibilitySelection &selection) const;
    QCoro::Task<bool> worthSecondAttempt(AccessibilitySelection first);
    QCoro::Task<SelectionNotReadError::Case> failureCause(AccessibilitySelection last);

    std::unique_ptr<AccessibilitySource> m_accessibility;
    std::unique_ptr<SelectionPlatform> m_selections;
    std::unique_ptr<HoverTextReader> m_hover;
    std::unique_ptr<PrimaryUseRecord> m_lastPrimaryUse;
};

} // namespace kelvark
