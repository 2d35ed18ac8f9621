#pragma once

#include "support/Error.h"

namespace kelvark {

// A part of the program that is loaded on first use (text recognition, audio playback,
// the system voice) could not be loaded: the installation is incomplete or damaged.
class ModuleLoadError : public Error
{
public:
    enum class Module { TextRecognition, AudioPlayback, SystemVoice };

    // detail: the loader's own message (file, symbol), for the log.
    ModuleLoadError(Module module, QString detail)
        : m_module(module)
        , m_detail(std::move(detail))
    { }

    QString errorDescription() const override
    {
        switch (m_module) {
        case Module::TextRecognition:
            return QStringLiteral("文字识别组件无法加载，暂时不能识别指针下的单词。请重新安装 Quillmere English。");
        case Module::AudioPlayback:
            return QStringLiteral("音频播放组件无法加载，暂时不能播放发音。请重新安装 Quillmere English。");
        case Module::SystemVoice:
            break;
        }
        return QStringLiteral("系统语音组件无法加载，暂时不能朗读。请重新安装 Quillmere English。");
    }
    Module module() const { return m_module; }
    QString detail() const { return m_detail; }

private:
    Module m_module;
    QString m_detail;
};

} // namespace kelvark
