#pragma once

#include "support/Error.h"

#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace kelvark {

// A captured text (never empty) and, where known, where it lies on screen in Qt global
// coordinates (top-left origin, y down, device-independent pixels).
struct SelectedTextContext {
    QString text;
    std::optional<QRectF> screenRect;
};

// Nothing could be read: no selected text anywhere and no word under the pointer. The text
// says what to try; it names the accessibility switch only when that switch is the cause.
class SelectionNotReadError : public Error
{
public:
    // NothingFoundWithoutHover: as NothingFound, where the screen capture cannot see other
    // programs' windows (Wayland), so the word under the pointer is no way to look up.
    enum class Case { NothingFound, AccessibilityOff, NothingFoundWithoutHover };

    explicit SelectionNotReadError(Case which)
        : m_case(which)
    { }
    Case which() const { return m_case; }
    QString errorDescription() const override
    {
        switch (m_case) {
        case Case::NothingFound:
            return QStringLiteral(u"没有读到选中文本或鼠标下的英文单词。请重新选中英文，或把鼠标停在英文单词上再按快"
                                  u"捷键；也可以直接在查询窗口里输入要查的词。");
        case Case::NothingFoundWithoutHover:
            return QStringLiteral(
                u"没有读到选中文本。Wayland 桌面不让程序截取其他窗口的画面，所以这里读不到鼠标下的单词："
                u"请先选中英文再按快捷键；也可以直接在查询窗口里输入要查的词。");
        case Case::AccessibilityOff:
            return QStringLiteral(u"当前版本还没有真正拿到辅助功能权限。请在设置里打开桌面的辅助功能支持（AT-SPI）；"
                                  u"如果已经打开，先关掉再打开一次，然后退出并重新打开 Quillmere English。");
        }
        return {};
    }

private:
    Case m_case;
};

// What the lookup coordinator needs of the selected-text reader.
class SelectionReading
{
public:
    virtual ~SelectionReading() = default;
    // The selection with its place on screen. Nothing when the token was cancelled; throws
    // SelectionNotReadError when nothing could be read. The token is the lookup's own:
    // a lookup cancelled while it runs leaves the selection it read as not used.
    virtual QCoro::Task<std::optional<SelectedTextContext>> readSelection(std::stop_token token) = 0;
};

} // namespace kelvark
