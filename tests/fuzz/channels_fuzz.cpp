// Random geometry and arguments through the stand-in host: both picture
// forms, padded rows and lying headers, 24- and 32-bit sources, masks of
// other sizes and depths, nil slots, resized planes, every flag value and
// several runner splits.  Every call must end in a valid result or an
// error code, with nothing leaked or left locked; where the picture headers
// tell the truth and the call succeeds, the bytes must be those a plain
// loop computes here.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_host.h"

using tarnhost::Host;
using tarnhost::Ref;
using tarnhost::Value;
using tarn::REALobject;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Keeps the bytes written into a host picture beside its reference, so the checks can work out the
// expected result from this copy instead of asking the host for the source again.
struct Picture {
    Ref ref;
    int width = 0, height = 0, depth = 32;
    Bytes pixels;  // rows packed, top first
};

// Each byte is fuzz data XORed with a pattern taken from its index. The provider returns zeros
// once its data has run out, and the pattern (0, 37, 74, ...) then still keeps neighbouring bytes
// different, so a misplaced pixel shows. Width or height may be 0: the host must make a picture
// all the same, and pixels stays empty.
Picture MakePicture(Host& host, FuzzedDataProvider& in, int width, int height, int depth) {
    Picture p;
    p.width = width;
    p.height = height;
    p.depth = depth;
    p.ref = Ref(host, host.NewPicture(width, height, depth));
    if (!p.ref) tarnfuzz::Finding("host cannot make a test picture");
    const std::size_t row = static_cast<std::size_t>(width) * (depth / 8);
    p.pixels.resize(row * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = in.ConsumeIntegral<std::uint8_t>() ^ static_cast<std::uint8_t>(i * 37);
    host.SetPixels(p.ref.get(), p.pixels.data());
    return p;
}

Bytes Read(Host& host, REALobject picture) {
    Bytes out;
    if (!host.GetPixels(picture, &out)) tarnfuzz::Finding("a result that is not a picture");
    return out;
}

// GetData hands over a reference to the array, which hold drops on return, so the bytes are copied
// out before that. An array without storage reads as empty.
Bytes ChannelData(Host& host, REALobject channel) {
    Value data;
    if (!host.Call(channel, "GetData", {}, &data, nullptr)) tarnfuzz::Finding("GetData refused");
    Ref hold(host, data.object);
    const std::uint8_t* p = host.ArrayData(data.object);
    return p ? Bytes(p, p + host.ArrayCount(data.object)) : Bytes();
}

void Expect(bool ok, const char* what) {
    if (!ok) tarnfuzz::Finding(what);
}

// Byte k of every pixel of a 32-bit picture.
Bytes Channel(const Bytes& bgra, int k) {
    Bytes out;
    for (std::size_t i = static_cast<std::size_t>(k); i < bgra.size(); i += 4) out.push_back(bgra[i]);
    return out;
}

// The mixer reports failures here rather than by refusing the call. The checks below expect 0 for
// success, 2 for a source that cannot be used, 3 for a result that could not be made, and 4 for
// missing or mismatched inputs to a combination.
int ErrorWord(Host& host, REALobject mixer) {
    Value v;
    host.GetProperty(mixer, "ErrorCode", &v);
    return v.integer;
}

// The index is the bit number in the flags argument: bits 0 to 3 ask for planes, 4 to 6 for
// channel pictures, 7 for the mask. FuzzExtract relies on this order.
const char* const kResultNames[] = {"RedChannel", "GreenChannel", "BlueChannel", "AlphaChannel",
                                    "RedChannelPicture", "GreenChannelPicture", "BlueChannelPicture",
                                    "AlphaChannePicture"};

// Runs one extraction, settles first whether the error word fits the source, and compares bytes
// only when the picture headers were truthful. The mixer must be fresh, since a result left by an
// earlier call would look like one the flags did not ask for.
void FuzzExtract(Host& host, FuzzedDataProvider& in, REALobject mixer, int w, int h, bool truthful) {
    const int depth = in.ConsumeIntegralInRange(0, 7) == 0 ? 24 : 32;
    Picture source = MakePicture(host, in, w, h, depth);
    Picture mask;
    const int maskKind = in.ConsumeIntegralInRange(0, 4);  // none, 8, 24, 32, 32 of another size
    if (maskKind > 0) {
        // The random size can happen to equal the source's, so the expected alpha is later chosen
        // by comparing sizes, not by maskKind.
        const int mw = maskKind == 4 ? in.ConsumeIntegralInRange(0, 40) : w;
        const int mh = maskKind == 4 ? in.ConsumeIntegralInRange(0, 40) : h;
        mask = MakePicture(host, in, mw, mh, maskKind == 1 ? 8 : maskKind == 2 ? 24 : 32);
        host.SetMask(source.ref.get(), mask.ref.get());
    }
    // Sixteen random bits, so bits above the eight known flags are often set too; they must not
    // disturb the results.
    const int flags = in.ConsumeIntegral<std::uint16_t>();
    Value ignored;
    Expect(host.Call(mixer, "ExtractChannels", {Value::Obj(source.ref.get()), Value::Int(flags)}, &ignored, nullptr),
           "ExtractChannels refused");
    const int error = ErrorWord(host, mixer);
    const bool usable = depth == 32 && w > 0 && h > 0;
    // Code 2 is right when the source is not 32-bit or is empty, and tolerated when the header
    // lies. No results are looked at after it.
    if (error == 2) {
        Expect(!usable || !truthful, "code 2 for a usable source");
        return;
    }
    Expect(error == 0 || error == 3, "unknown error code");
    Expect(usable, "a source that cannot be used was used");
    if (error == 3) Expect(!truthful, "code 3 with a host that makes every picture");
    if (!truthful) return;  // the header's stride is not the memory's: bytes are not comparable

    // Mask levels as the alpha plane must hold them: byte 1 of the mask in
    // 32-bit form, when the mask has the source's size; otherwise the plane
    // as the host made it.
    Bytes alpha(static_cast<std::size_t>(w * h), 0);
    if (host.strict.patternedContents)
        for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = tarnhost::FreshByte(i);
    if (mask.ref && mask.width == w && mask.height == h) {
        const std::size_t step = static_cast<std::size_t>(mask.depth / 8);
        // An 8-bit mask has one byte per pixel and no byte 1 to pick. For a 24-bit mask the step
        // is 3, so pixel 2 takes its level from byte 7.
        for (std::size_t i = 0; i < alpha.size(); ++i)
            alpha[i] = mask.depth == 8 ? mask.pixels[i] : mask.pixels[i * step + 1];
    }
    for (int f = 0; f < 8; ++f) {
        Value v;
        host.GetProperty(mixer, kResultNames[f], &v);
        if (!(flags & (1 << f))) {
            Expect(!v.object, "a result the flags did not ask for");
            continue;
        }
        // Compared by identity: the property must give the very object set as the mask, or nil
        // when the source has none.
        if (f == 7) {
            Expect(v.object == mask.ref.get(), "AlphaChannePicture is not the source's mask");
            continue;
        }
        Expect(v.object != nullptr, "a result missing without an error code");
        // Pixels lie in the order blue, green, red, so the byte is counted down from the flag: f =
        // 0 (red) reads byte 2, f = 2 (blue) reads byte 0.
        if (f < 3) Expect(ChannelData(host, v.object) == Channel(source.pixels, 2 - f), "plane bytes differ");
        if (f == 3) Expect(ChannelData(host, v.object) == alpha, "alpha plane bytes differ");
        // A channel picture is grey: its three colour bytes all equal the level of the source
        // channel. For f = 5 that is byte 2 - 1 = 1, green. The fourth byte is not checked.
        if (f >= 4) {
            const Bytes got = Read(host, v.object);
            const Bytes level = Channel(source.pixels, 2 - (f - 4));
            for (std::size_t i = 0; i < level.size(); ++i)
                for (int k = 0; k < 3; ++k) Expect(got[i * 4 + k] == level[i], "channel picture bytes differ");
        }
    }
}

// A plane the program made, maybe resized afterwards.
struct Plane {
    Ref ref;
    int width = 0, height = 0;
    Bytes bytes;
    bool resized = false;
};

// Width and height are read back from the new object, so expectations follow what it reports. The
// array from GetData is the plane's own storage: resizing or filling it here is what
// CombineChannels later sees, with no call to put it back.
Plane MakePlane(Host& host, FuzzedDataProvider& in, int w, int h) {
    Plane p;
    p.ref = Ref(host, host.New("ImageChannel", {Value::Int(w), Value::Int(h)}));
    Value v;
    host.GetProperty(p.ref.get(), "Width", &v);
    p.width = v.integer;
    host.GetProperty(p.ref.get(), "Height", &v);
    p.height = v.integer;
    Value data;
    host.Call(p.ref.get(), "GetData", {}, &data, nullptr);
    Ref hold(host, data.object);
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
        // The offset may be 0, which leaves the plane usable, so resized is set from the resulting
        // count and not from having taken this branch. A 1 by 1 plane with offset -3 is held at 0
        // elements.
        host.ResizeArray(data.object, std::max(0, p.width * p.height + in.ConsumeIntegralInRange(-3, 3)));
        p.resized = host.ArrayCount(data.object) != p.width * p.height;
    }
    // Asked for only after the possible resize, so that the pointer and the count describe the
    // same storage.
    std::uint8_t* storage = host.ArrayData(data.object);
    for (int i = 0; i < host.ArrayCount(data.object); ++i) storage[i] = in.ConsumeIntegral<std::uint8_t>() ^ static_cast<std::uint8_t>(i * 11);
    p.bytes.assign(storage, storage + host.ArrayCount(data.object));
    return p;
}

// The slot substitution every combination makes: red takes red, else
// green, else blue; green and blue fall back to the red slot.
template <class T>
bool Substitute(T* given[3], T* slot[3]) {
    // With red nil and green and blue given, the slots become green, green, blue; with only blue
    // given, all three are blue. False means that all three were nil, and slot[1] and slot[2] are
    // then not set.
    slot[0] = given[0] ? given[0] : given[1] ? given[1] : given[2];
    if (!slot[0]) return false;
    slot[1] = given[1] ? given[1] : slot[0];
    slot[2] = given[2] ? given[2] : slot[0];
    return true;
}

// CombineChannels with three slots, or four with alpha; the result comes
// with its reference, and it must be nil exactly when a code was set.
template <class Slot>
Ref CallCombine(Host& host, REALobject mixer, Slot* const given[4], bool withAlpha, int* error) {
    std::vector<Value> args;
    // The argument count selects the form of the method, so a nil alpha is still passed as a
    // fourth argument and differs from leaving it out.
    for (int i = 0; i < (withAlpha ? 4 : 3); ++i) args.push_back(Value::Obj(given[i] ? given[i]->ref.get() : nullptr));
    Value out;
    Expect(host.Call(mixer, "CombineChannels", args, &out, nullptr), "CombineChannels refused");
    Ref result(host, out.object);
    *error = ErrorWord(host, mixer);
    Expect(!result == (*error != 0), "a result together with an error code, or neither");
    return result;
}

// Works out from the planes alone whether the combination must succeed, then holds the error word,
// the picture and its mask against that. The planes array owns the references; given points into
// it and stays null for nil slots.
void FuzzCombinePlanes(Host& host, FuzzedDataProvider& in, REALobject mixer, int w, int h, bool truthful) {
    Plane planes[4];
    Plane* given[4] = {};
    const bool withAlpha = in.ConsumeBool();
    for (int i = 0; i < (withAlpha ? 4 : 3); ++i) {
        if (in.ConsumeIntegralInRange(0, 3) == 0) continue;  // nil
        const bool other = in.ConsumeIntegralInRange(0, 7) == 0;
        planes[i] = MakePlane(host, in, other ? in.ConsumeIntegralInRange(1, 20) : std::max(w, 1),
                              other ? in.ConsumeIntegralInRange(1, 20) : std::max(h, 1));
        given[i] = &planes[i];
    }
    int error = 0;
    Ref result = CallCombine(host, mixer, given, withAlpha, &error);

    Plane* slot[3];
    bool ok = Substitute(given, slot);
    // The slots are read only if Substitute filled them. An alpha plane joins the same test, so
    // one of another size or a resized one must be refused as well; alpha on its own does not make
    // up for three nil colours.
    std::vector<Plane*> used(slot, slot + (ok ? 3 : 0));
    if (ok && withAlpha && given[3]) used.push_back(given[3]);
    for (Plane* p : used)
        ok = ok && p->width == slot[0]->width && p->height == slot[0]->height && !p->resized && p->width > 0;
    if (!ok) {
        Expect(error == 4, "unusable planes not refused with code 4");
        return;
    }
    if (error == 3) {
        Expect(!truthful, "code 3 with a host that makes every picture");
        return;
    }
    Expect(error == 0, "usable planes refused");
    if (!truthful) return;
    const Bytes got = Read(host, result.get());
    const std::size_t n = slot[0]->bytes.size();
    // Byte k of a pixel comes from slot 2 - k: byte 0 from the blue slot, byte 2 from the red one.
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) Expect(got[i * 4 + k] == slot[2 - k]->bytes[i], "combined bytes differ");
    REALobject resultMask = host.MaskOf(result.get());
    Expect((resultMask != nullptr) == (withAlpha && given[3]), "a mask where none was asked, or none");
    if (resultMask) {
        const Bytes m = Read(host, resultMask);
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) Expect(m[i * 4 + k] == given[3]->bytes[i], "mask bytes differ");
    }
}

// The picture form differs from the plane form in two ways: sources may be empty or 24-bit, which
// calls for code 2, and the alpha picture's size and depth are not judged at all, because it
// becomes the mask as it is.
void FuzzCombinePictures(Host& host, FuzzedDataProvider& in, REALobject mixer, int w, int h, bool truthful) {
    Picture pictures[4];
    Picture* given[4] = {};
    const bool withAlpha = in.ConsumeBool();
    for (int i = 0; i < (withAlpha ? 4 : 3); ++i) {
        if (in.ConsumeIntegralInRange(0, 3) == 0) continue;
        const bool other = in.ConsumeIntegralInRange(0, 7) == 0;
        const int depth = in.ConsumeIntegralInRange(0, 7) == 0 ? 24 : 32;
        pictures[i] = MakePicture(host, in, other ? in.ConsumeIntegralInRange(0, 20) : w,
                                  other ? in.ConsumeIntegralInRange(0, 20) : h, depth);
        given[i] = &pictures[i];
    }
    int error = 0;
    Ref result = CallCombine(host, mixer, given, withAlpha, &error);

    Picture* slot[3];
    if (!Substitute(given, slot)) {
        Expect(error == 4, "no pictures not refused with code 4");
        return;
    }
    bool lockable = true, sameSize = true;
    for (Picture* p : slot) {
        lockable = lockable && p->depth == 32 && p->width > 0 && p->height > 0;
        sameSize = sameSize && p->width == slot[0]->width && p->height == slot[0]->height;
    }
    // A set of sources can be both unusable and of different sizes. Either code is accepted then,
    // so the check does not depend on which fault the method meets first.
    if (!lockable) {
        Expect(error == 2 || (error == 4 && !sameSize), "unusable sources not refused");
        return;
    }
    // Tested ahead of the sizes because a lying header may bring code 2 or 3 before sizes are
    // compared, even when they differ.
    if (error == 2 || error == 3) {
        Expect(!truthful, "sources or result refused although the host tells the truth");
        return;
    }
    if (!sameSize) {
        Expect(error == 4, "sources of different sizes not refused with code 4");
        return;
    }
    Expect(error == 0, "usable sources refused");
    // The mask must be the given object itself. This needs no pixel bytes, so it is checked for
    // untruthful headers too.
    Expect(host.MaskOf(result.get()) == (withAlpha && given[3] ? given[3]->ref.get() : nullptr),
           "the alpha picture is not the result's mask");
    if (!truthful) return;
    const Bytes got = Read(host, result.get());
    const std::size_t n = static_cast<std::size_t>(slot[0]->width * slot[0]->height);
    // Each source gives its red byte, at offset 2, whatever slot it fills: the blue slot's picture
    // supplies byte 0 of the result from its own byte 2.
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) Expect(got[i * 4 + k] == slot[2 - k]->pixels[i * 4 + 2], "combined bytes differ");
}

}  // namespace

// Sets up the shared host from the input, runs one of the three scenarios, restores the settings
// and audits. The order of the Consume calls gives each input byte its meaning, so adding or
// moving one changes what saved inputs do.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Host& host = tarnfuzz::FuzzHost();
    const int baseline = host.LiveObjects();
    FuzzedDataProvider in(data, size);
    host.pictures.kind = in.ConsumeBool() ? tarn::kPictureKindSection : tarn::kPictureKindPacked;
    host.pictures.rowPadding = in.ConsumeIntegralInRange(0, 12);
    const int sizeImage = in.ConsumeIntegralInRange(0, 7);  // mostly truthful
    host.pictures.sizeImageZero = sizeImage == 1;
    host.pictures.sizeImageDelta = sizeImage == 2 ? in.ConsumeIntegralInRange(-64, 64) : 0;
    // Bitmaps larger than their description are read by the description.
    const bool larger = in.ConsumeIntegralInRange(0, 3) == 0;
    host.pictures.headerExtraWidth = larger ? in.ConsumeIntegralInRange(0, 3) : 0;
    host.pictures.headerExtraHeight = larger ? in.ConsumeIntegralInRange(0, 3) : 0;
    // A header that leaves biSizeImage out is truthful only for rows that
    // carry no padding beyond what their width and depth imply.
    const bool packed = host.pictures.kind != tarn::kPictureKindSection;
    // A delta drawn as 0 still describes the picture correctly and counts as truthful.
    const bool truthful = sizeImage != 2 || host.pictures.sizeImageDelta == 0;
    const bool zeroWithPadding = packed && host.pictures.sizeImageZero && host.pictures.rowPadding != 0;
    host.runner.threads = in.ConsumeIntegralInRange(1, 4);
    host.runner.chunkRows = in.ConsumeIntegralInRange(0, 3);
    int w = in.ConsumeIntegralInRange(0, 300);
    int h = in.ConsumeIntegralInRange(0, 300);
    // Bounds the work per input while still allowing long thin shapes: 300 by 300 becomes 300 by
    // 40. The max avoids a division by zero.
    if (w * h > 12000) h = 12000 / std::max(w, 1);
    {
        // The inner block releases the mixer, and with it the results it holds, before the audit
        // counts live objects.
        Ref mixer(host, host.New("ImageChannelMixer", {}));
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0: FuzzExtract(host, in, mixer.get(), w, h, truthful && !zeroWithPadding); break;
            case 1: FuzzCombinePlanes(host, in, mixer.get(), w, h, truthful && !zeroWithPadding); break;
            default: FuzzCombinePictures(host, in, mixer.get(), w, h, truthful && !zeroWithPadding); break;
        }
    }
    // The host outlives this input, so its settings go back to their defaults for the next one.
    host.pictures = {};
    host.runner = {};
    tarnfuzz::Audit(host, baseline);
    return 0;
}
