// The row loops of no instruction level: what a processor without SSE2 runs.
#include <cstring>

#include "picfile/png_rows.h"

#define TARN_PNG_ROWS_SSE2 0
#define TARN_PNG_ROWS_NAME "plain"

namespace tarnhost {
namespace {
#include "picfile/png_row_loops.h"
}  // namespace

const PngRowLoops& PlainPngRowLoops() { return kLoops; }

}  // namespace tarnhost
