// Start-up of the channels library: registers ImageChannel and the mixer.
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
