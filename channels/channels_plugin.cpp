// Start-up of the channels library (TarnChannels): registers ImageChannel
// and the mixer.
//
// What the folder holds:
//   image_channel.*      ImageChannel, one byte plane
//   mixer.*              ImageChannelMixer: its record, results and error
//                        word, and the hand-over of row jobs to the superclass
//   extract.cpp          ExtractChannels
//   combine.cpp          the four CombineChannels
//   picture_access.*     a host picture's pixels, section or packed block
//   worker_set.h         what a level's set of row workers is; pixel layout
//   row_workers.h        the row jobs' workers: a level's set, the chosen one
//   kernel_choice.cpp    the plain set, and the set chosen by the processor
//   row_walkers.h        one walker per job, over any kernel set
//   plain_kernels.h      the plain kernel set, the reference for the others
//   simd_stores.h        what the vector sets share: stores and prefetch
//   simd_LEVEL.h, .cpp   the vector kernel set of each level (sse2, ssse3,
//                        avx2), each file compiled for its level alone
//   simd_workers.h       the vector sets of workers
//   cpu_features.*       which level the processor offers
#include "channels/image_channel.h"
#include "channels/mixer.h"

namespace tarn {

void PluginEntry() noexcept {
    if (REALGetRBVersion() < kMinimumHostVersion) return;  // nothing for older hosts
    FetchObjectEntries();
    RegisterClassRecord(&gImageChannelClass);
    RegisterClassRecord(&gMixerClass);
    gImageChannelClassRef = pluginObjectType("ImageChannel");
}

}  // namespace tarn
