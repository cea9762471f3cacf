#include "stubs/exestub/written_names.h"

#include <cstdint>
#include <utility>

namespace {

constexpr size_t kFirstSlotCount = 64;

}  // namespace

char FoldNameByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  const bool lower = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7);
  return lower ? static_cast<char>(b - 0x20) : c;
}

size_t WrittenNames::Find(const std::wstring& folded) const {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const wchar_t c : folded) hash = (hash ^ c) * 16777619u;
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0 && names_[slots_[i] - 1] != folded) i = (i + 1) & mask;
  return i;
}

bool WrittenNames::Add(const char* name, size_t length) {
  std::wstring folded;
  for (size_t i = 0; i < length; ++i) {
    folded.push_back(static_cast<unsigned char>(FoldNameByte(name[i])));
  }
  if (2 * (names_.size() + 1) > slots_.size()) {
    // Twice the slots, and every name put in again in the order added.
    std::vector<unsigned long>(slots_.empty() ? kFirstSlotCount : 2 * slots_.size(), 0)
        .swap(slots_);
    for (size_t i = 0; i < names_.size(); ++i)
      slots_[Find(names_[i])] = static_cast<unsigned long>(i + 1);
  }
  const size_t slot = Find(folded);
  if (slots_[slot] != 0) return false;
  // Indexes fit an unsigned long: every name comes from a resource of one
  // loaded module, so there are fewer than the address space holds.
  names_.push_back(std::move(folded));
  slots_[slot] = static_cast<unsigned long>(names_.size());
  return true;
}
