// The host's object registry: the box that describes every object the host
// made, kept apart from the object's body, and the live list that finds a
// box again by the body's address.  Boxes of freed objects are kept for the
// next ones.  Internal to host/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "binding/plugin_abi.h"
#include "platform/win.h"

namespace tarnhost {

struct ClassInfo;

enum Kind { kInstance = 1, kString = 2, kArray = 3, kPicture = 4 };

struct Box {
    int kind = 0;
    int refs = 1;
    void* body = nullptr;
    std::size_t bodyBytes = 0;
    const ClassInfo* cls = nullptr;  // instances
    char* buffer = nullptr;          // strings: content at buffer + 1
    // pictures
    std::int32_t width = 0, height = 0, depth = 0;
    tarn::Word pictureKind = 0;
    HBITMAP bitmap = nullptr;
    HGLOBAL global = nullptr;
    std::uint8_t* sectionBits = nullptr;
    std::int32_t stride = 0;
    tarn::REALobject mask = nullptr;
    int locks = 0;
};

// The live list is open addressing with linear probing over a table of a
// power-of-two size, keyed by body address, at most half full.
class Registry {
public:
    Registry();
    ~Registry();  // deletes the spare boxes; the live ones must be taken out first
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // A box with the member defaults, not yet live.
    Box* NewBox();
    // Makes the box live under its body's address.
    void Add(Box* box);
    // The slot holding body's box, or the free slot where the probe ends;
    // At gives the box there (null: none).
    std::size_t SlotOf(const void* body) const;
    Box* At(std::size_t slot) const { return slots_[slot]; }
    Box* Find(const void* body) const { return body ? slots_[SlotOf(body)] : nullptr; }
    // Takes the box in the slot out of the live list.
    void RemoveAt(std::size_t slot);
    // A box no longer live, kept for the next NewBox.
    void Recycle(Box* box) { spare_.push_back(box); }
    std::size_t Count() const { return count_; }

    template <class F>
    void ForEach(F f) const {
        for (const Box* box : slots_)
            if (box) f(*box);
    }
    // Hands every live box to f and empties the live list.
    template <class F>
    void TakeAll(F f) {
        for (Box*& box : slots_) {
            Box* taken = box;
            box = nullptr;
            if (taken) f(taken);
        }
        count_ = 0;
    }

private:
    std::vector<Box*> slots_;  // null: free
    std::size_t count_ = 0;
    std::vector<Box*> spare_;
};

}  // namespace tarnhost
