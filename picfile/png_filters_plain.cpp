// The filter loops of no instruction level: what a processor without SSE2 runs.
#include "picfile/png_filters.h"

#define TARN_PNG_FILTERS_SSE2 0
#define TARN_PNG_FILTERS_NAME "plain"

namespace tarnhost {
namespace {
#include "picfile/png_filter_loops.h"
}  // namespace

const PngFilterLoops& PlainPngFilterLoops() { return kLoops; }

}  // namespace tarnhost
