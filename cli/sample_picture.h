// The picture the demonstration and the tests take apart: drawn here rather
// than kept as a file, so that any size can be had and nothing binary needs
// keeping in step with the code.
#pragma once

#include "picfile/picture_file.h"

namespace tarnhost {

// A BGRA picture (byte 3 the mask) in which every plane differs:
//   - a hue sweep from left to right (red, yellow, green, cyan, blue,
//     magenta, back to red) that darkens from top to bottom;
//   - pure red, green and blue discs overlapping in the middle, adding up to
//     yellow, cyan, magenta and white where they meet, with smooth edges;
//   - a mask that is opaque in the middle and fades out smoothly over the
//     outer 15% of the shorter side, with rounded corners.
// The colour bytes are full everywhere, under transparent mask too.  Only
// integer arithmetic is used, so every build draws the same bytes.
// Sides from 1 to 65535; the caller keeps the pixel count sensible.
Image DrawSamplePicture(int width, int height);

}  // namespace tarnhost
