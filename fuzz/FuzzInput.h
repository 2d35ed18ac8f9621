#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace kelvark::fuzz {

// A copy, not raw data: replies and files reach the decoders as ordinary, terminated arrays.
inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// A broken invariant is a finding like a crash.
inline void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace kelvark::fuzz
