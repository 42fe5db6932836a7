// The row loops with SSE2, compiled with -msse2 and run only where the
// processor has it.
#include <emmintrin.h>

#include <cstring>

#include "picfile/png_rows.h"

#define TARN_PNG_ROWS_SSE2 1
#define TARN_PNG_ROWS_NAME "sse2"

namespace tarnhost {
namespace {
#include "picfile/png_row_loops.h"
}  // namespace

const PngRowLoops& Sse2PngRowLoops() { return kLoops; }

}  // namespace tarnhost
