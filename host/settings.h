// How a stand-in host behaves: everything a program may set on it, before
// plug-ins load or between calls.  Host holds these as its own public
// members (host.strict, host.pictures, host.runner, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "binding/plugin_abi.h"

namespace tarnhost {

using tarn::Word;

// How the host makes new pictures.
struct PictureSettings {
    Word kind = tarn::kPictureKindSection;  // 7: DIB section; anything else: packed global block
    std::int32_t rowPadding = 0;    // packed form: extra bytes at each row end
    bool sizeImageZero = false;     // packed form: biSizeImage written as 0
    std::int32_t sizeImageDelta = 0;// packed form: added to biSizeImage (lying headers)
    // The bitmap has this many more columns and rows than the picture's
    // description claims (negative: fewer); the description keeps the size
    // asked for, and the host's own view the bitmap's real stride.
    std::int32_t headerExtraWidth = 0;
    std::int32_t headerExtraHeight = 0;
};

// How the filter superclass's row runner splits a job.
struct RunnerSettings {
    int threads = 0;     // 0: the machine's cores
    int chunkRows = 0;   // > 0: ranges of this many rows; 0: uneven ranges, one per thread
};

// The kindnesses a host may grant plug-ins without promising them.  Each
// setting on withholds one; all on (the default) is the strict host, the
// one every test runs on unless it is about one of these behaviours.
struct StrictSettings {
    // Instance memory holds a pattern, different for every object, when the
    // classes' constructors run: a field no constructor sets is garbage.
    bool unclearedInstances = true;
    // New arrays and pictures (byte 3 of each pixel and row padding too)
    // hold a pattern (FreshByte), not zeros.
    bool patternedContents = true;
    // Every other new picture is bottom-up (a positive biHeight), packed or
    // section; the others top-down.  Either way the host's own view of a
    // picture (PixelsOf) starts at the first row in memory.
    bool bottomUpPictures = true;
    // Object arguments are passed without a reference of the host's own
    // for the call: a property value passed back is held only by its owner.
    // Off, the host holds one for the call's length.
    bool bareArguments = true;
    // Strings have junk before and after their content, no terminating NUL.
    bool junkAroundStrings = true;
    // The runner runs every range on threads of its own (those no thread
    // could be made for first run on the calling thread) and watches rows
    // done from the calling thread while they work: the count must never
    // fall, nor exceed the rows of the ranges begun, nor lag behind the
    // rows of the ranges returned.
    bool pollingRunner = true;
    // Each range gets its own copy of the 22 words, directly followed by an
    // inaccessible page; the copies' counts are added up into the block's.
    bool blockCopies = true;

    static StrictSettings All() { return {}; }
    static StrictSettings None() { return {false, false, false, false, false, false, false}; }
};

// Byte i of new contents under patternedContents: arrays from their first
// element, pictures from their first pixel byte in memory.
inline std::uint8_t FreshByte(std::size_t i) {
    return static_cast<std::uint8_t>(0xA7 + i * 0x3B + (i >> 8));
}

// Every setting of a host.
struct HostSettings {
    double version = 10.0;                     // what REALGetRBVersion reports
    std::set<std::string> omittedEntries;      // the resolver answers null for these
    PictureSettings pictures;
    RunnerSettings runner;
    StrictSettings strict;
    Word instancePreamble = 4 * sizeof(Word);  // bytes before the first class's data
};

}  // namespace tarnhost
