/*
 * Reports why the screen around the pointer could not be read, as a case for code and a Chinese
 * message for people.
 */
#pragma once

#include "support/Error.h"

namespace kelvark {

class HoverTextError : public Error
{
public:
    enum class Case { ScreenUnavailable, CaptureFailed };

    explicit HoverTextError(Case which)
        : m_case(which)
    { }
    Case which() const { return m_case; }
    QString errorDescription() const override
    {
        switch (m_case) {
        case Case::ScreenUnavailable:
            return QStringLiteral(u"没有找到鼠标所在的屏幕。");
        case Case::CaptureFailed:
            return QStringLiteral(u"无法截取鼠标周围的屏幕内容。");
        }
        // Reached only with a value outside the enumerators.
        return {};
    }

private:
    Case m_case;
};

} // namespace kelvark
