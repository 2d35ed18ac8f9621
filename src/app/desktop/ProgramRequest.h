#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace kelvark {

// What a start of the program asks for, by itself or handed to the running program.
enum class ProgramRequest {
    Start, // a start by the user: the startup window
    Background, // a start with the session: the tray only, no window
    Lookup, // the same as the hot key
    Library,
    Settings,
    Review,
};

// The word that names a request on the single-instance channel, and back; nothing for a
// word that names none.
QByteArray requestWord(ProgramRequest request);
std::optional<ProgramRequest> requestFromWord(QByteArrayView word);

} // namespace kelvark
