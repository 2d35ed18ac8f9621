#pragma once

class QQmlEngine;

namespace kelvark {

// Call before the first QML engine exists: the Basic style (our palette draws the rest)
// and fonts for Chinese text.
void prepareUi();
// Makes the Kelvark.Ui module findable by the engine and keeps the engine off the network. The program, tests and tools
// also link KelvarkUiModule, and import the plugin once when KELVARK_UI_STATIC_QML_PLUGIN is defined.
void configureEngine(QQmlEngine &engine);

} // namespace kelvark
