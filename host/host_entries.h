// Names and values the stand-in host shares with its own filter-superclass
// plug-in: entries outside the common set, and the words the superclass
// puts into its data so that tests can recognise them.
#pragma once

#include "binding/plugin_abi.h"

namespace tarnhost {

// Service 3 of the superclass: a picture in 32-bit form, new reference or nil.
inline constexpr const char* kConvertEntry = "TarnHostConvertPicture";
// void (WorkBlock* block, RowWorker worker): runs every row of a job, as the
// host's runner settings say, and returns when all are done.
inline constexpr const char* kRunRowsEntry = "TarnHostRunRows";
using RunRowsFn = void (*)(tarn::WorkBlock* block, tarn::RowWorker worker);

// Values the superclass puts into its words 4 and 6.
inline constexpr tarn::Word kFilterWord4 = 0x54524E34;
inline constexpr tarn::Word kFilterWord6 = 0x54524E36;

}  // namespace tarnhost
