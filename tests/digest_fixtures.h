// Inputs the digest tests share.
#pragma once

#include <cstddef>
#include <string>

namespace tarntest {

// Bytes that differ from their neighbours, so that an offset or order
// mistake changes the digest.
inline std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 255);
    return s;
}

// Key bytes of the same kind.  Byte 9 is 0, so every key from 16 bytes on
// shows that keys are taken by length, not up to a NUL.
inline std::string KeyBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 29 + 251) & 255);
    return s;
}

}  // namespace tarntest
