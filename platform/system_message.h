// The system's words for an error number ("No space left on device"), as
// every message that passes on a system's cause gives them.
#pragma once

#include <cstring>
#include <string>

namespace tarnhost {

inline std::string SystemMessage(int code) {
    return code != 0 ? std::string(std::strerror(code)) : std::string("unknown error");
}

}  // namespace tarnhost
