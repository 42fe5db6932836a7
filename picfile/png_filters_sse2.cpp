// The filter loops with SSE2, compiled with -msse2 and run only where the
// processor has it.
#include <emmintrin.h>

#include "picfile/png_filters.h"

#define TARN_PNG_FILTERS_SSE2 1
#define TARN_PNG_FILTERS_NAME "sse2"

namespace tarnhost {
namespace {
#include "picfile/png_filter_loops.h"
}  // namespace

const PngFilterLoops& Sse2PngFilterLoops() { return kLoops; }

}  // namespace tarnhost
