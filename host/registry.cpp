// The live list of boxes and the spare ones.
#include "host/registry.h"

#include <new>

namespace tarnhost {
namespace {

constexpr std::size_t kFirstSlots = 64;

// Bodies are 16-byte aligned, so the low four bits carry nothing; the
// multiplier spreads the rest over the high bits, which pick the slot.
std::size_t HashOf(const void* body, std::size_t mask) {
    const std::uint64_t v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(body)) >> 4;
    return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

Registry::Registry() : slots_(kFirstSlots, nullptr) {}

Registry::~Registry() {
    for (Box* box : spare_) delete box;
}

Box* Registry::NewBox() {
    if (spare_.empty()) return new Box;
    Box* box = spare_.back();
    spare_.pop_back();
    box->~Box();
    ::new (static_cast<void*>(box)) Box;  // the member defaults, stored one by one
    return box;
}

std::size_t Registry::SlotOf(const void* body) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = HashOf(body, mask);
    while (slots_[i] && slots_[i]->body != body) i = (i + 1) & mask;
    return i;
}

void Registry::Add(Box* box) {
    // At most half full, so that probes stay short and always end.
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<Box*> old(2 * slots_.size(), nullptr);
        old.swap(slots_);
        for (Box* b : old)
            if (b) slots_[SlotOf(b->body)] = b;
    }
    slots_[SlotOf(box->body)] = box;
    ++count_;
}

void Registry::RemoveAt(std::size_t hole) {
    const std::size_t mask = slots_.size() - 1;
    // Backward shift: every later box of the run whose home slot does not
    // lie between the hole and itself moves into the hole, so that no
    // probe ever stops short of a box that is there.
    for (std::size_t i = (hole + 1) & mask; slots_[i]; i = (i + 1) & mask) {
        const std::size_t home = HashOf(slots_[i]->body, mask);
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            slots_[hole] = slots_[i];
            hole = i;
        }
    }
    slots_[hole] = nullptr;
    --count_;
}

}  // namespace tarnhost
