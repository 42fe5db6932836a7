// The exit statuses of tarn-host, shared by the option reader and the
// commands.
#pragma once

namespace tarnhost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;        // bad options, missing or bad files
inline constexpr int kExitPluginError = 2;  // a plug-in reported an error code
inline constexpr int kExitStrictFault = 3;  // --strict: the host saw a plug-in fault

}  // namespace tarnhost
