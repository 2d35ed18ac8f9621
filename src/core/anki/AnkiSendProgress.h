#pragma once

namespace kelvark {

// How far a sending of cards into Anki has come: cards looked at of all, and of those the
// ones added and the ones left out (sent before and still there, or already in Anki).
struct AnkiSendProgress {
    int done = 0;
    int total = 0;
    int sent = 0;
    int skipped = 0;

    friend bool operator==(const AnkiSendProgress &, const AnkiSendProgress &) = default;
};

} // namespace kelvark
