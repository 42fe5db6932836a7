// Drawing the sample picture in fixed point: positions in 1/256 of a pixel,
// coverage and levels in 1/256 or 1/65536.  Floating point would round
// differently on the x87 of the 32-bit Windows build and on SSE here, and
// the pictures must be byte for byte the same in every build.
#include "cli/sample_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tarnhost {
namespace {

using I64 = std::int64_t;

constexpr I64 kSub = 256;  // sub-pixel steps per pixel

// floor(sqrt(n)) for n >= 0, exact: the double is only a first guess.
I64 ISqrt(I64 n) {
    I64 r = static_cast<I64>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

struct Rgb {
    I64 r, g, b;  // 0..255
};

// Fully saturated colour of hue h in 0..1535 (256 steps per sixth), at
// brightness v in 0..255.
Rgb Hue(I64 h, I64 v) {
    const I64 f = h % 256;
    Rgb c{};
    switch (h / 256) {
        case 0: c = {255, f, 0}; break;
        case 1: c = {255 - f, 255, 0}; break;
        case 2: c = {0, 255, f}; break;
        case 3: c = {0, 255 - f, 255}; break;
        case 4: c = {f, 0, 255}; break;
        default: c = {255, 0, 255 - f}; break;
    }
    return {(c.r * v + 127) / 255, (c.g * v + 127) / 255, (c.b * v + 127) / 255};
}

// How much of the pixel centred at (px, py) a disc covers, 0..256: a
// one-pixel ramp across the rim keeps the edge smooth.
I64 DiscCover(I64 px, I64 py, I64 cx, I64 cy, I64 radius) {
    const I64 dist = ISqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
    return std::clamp(radius - dist + kSub / 2, I64{0}, kSub);
}

// 3t^2 - 2t^3 for t in 0..65536, in 0..65536: starts and ends flat, so the
// fade has no visible rim where it meets the opaque middle.
I64 SmoothStep(I64 t) { return t * t / 65536 * (3 * 65536 - 2 * t) / 65536; }

}  // namespace

Image DrawSamplePicture(int width, int height) {
    Image img;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return img;
    img.width = width;
    img.height = height;
    img.channels = 4;
    img.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);

    const I64 w = width, h = height;
    const I64 side = std::min(w, h) * kSub;  // the shorter side
    const I64 cx = w * kSub / 2, cy = h * kSub / 2;

    // Three discs at the corners of a triangle pointing up, the group
    // centred as a whole (it reaches further up than down).
    const I64 spread = side * 16 / 100, radius = side * 24 / 100;
    const I64 groupY = cy + spread / 4;
    const I64 across = spread * 866 / 1000;  // cos 30 degrees
    const I64 discX[3] = {cx, cx - across, cx + across};                       // red, green, blue
    const I64 discY[3] = {groupY - spread, groupY + spread / 2, groupY + spread / 2};

    // The mask: a rounded rectangle the size of the picture, fading in over
    // `fade` from its rim.
    const I64 corner = side * 24 / 100, fade = side * 15 / 100;
    const I64 innerX = cx - corner, innerY = cy - corner;  // half sides of the corners' centres

    std::uint8_t* p = img.pixels.data();
    for (I64 y = 0; y < h; ++y) {
        const I64 py = y * kSub + kSub / 2;
        const I64 value = 255 - (2 * y + 1) * (255 - 48) / (2 * h);  // 255 at the top down to 48
        for (I64 x = 0; x < w; ++x, p += 4) {
            const I64 px = x * kSub + kSub / 2;
            const Rgb back = Hue((2 * x + 1) * 768 / w, value);

            // The discs as light of their own colour over the background.
            I64 cover[3], most = 0;
            for (int k = 0; k < 3; ++k) {
                cover[k] = DiscCover(px, py, discX[k], discY[k], radius);
                most = std::max(most, cover[k]);
            }
            const auto mix = [&](I64 disc, I64 background) {
                return static_cast<std::uint8_t>((255 * disc + background * (kSub - most) + kSub / 2) / kSub);
            };
            p[0] = mix(cover[2], back.b);
            p[1] = mix(cover[1], back.g);
            p[2] = mix(cover[0], back.r);

            const I64 qx = std::abs(px - cx) - innerX, qy = std::abs(py - cy) - innerY;
            const I64 ox = std::max(qx, I64{0}), oy = std::max(qy, I64{0});
            const I64 outside = ISqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), I64{0}) - corner;
            const I64 t = std::clamp(-outside, I64{0}, fade) * 65536 / fade;
            p[3] = static_cast<std::uint8_t>((SmoothStep(t) * 255 + 32768) / 65536);
        }
    }
    return img;
}

}  // namespace tarnhost
