#include "stubs/exestub/written_names.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

constexpr size_t kFirstSlotCount = 64;

}  // namespace

char FoldNameByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  const bool lower = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7);
  return lower ? static_cast<char>(b - 0x20) : c;
}

size_t WrittenNames::Find(const wchar_t* folded, size_t length) const {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) hash = (hash ^ folded[i]) * 16777619u;
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  // Both NULs compared: an earlier name of another length differs at one of
  // them. Every name in the table was added before |folded|, so it begins
  // before it in names_ and the bytes compared lie within names_.
  while (slots_[i] != 0 &&
         memcmp(names_.c_str() + slots_[i] - 1, folded, (length + 1) * sizeof(wchar_t)) != 0) {
    i = (i + 1) & mask;
  }
  return i;
}

bool WrittenNames::Add(const char* name, size_t length) {
  if (2 * (count_ + 1) > slots_.size()) {
    // Twice the slots, and every name put in again in the order added.
    std::vector<unsigned long>(slots_.empty() ? kFirstSlotCount : 2 * slots_.size(), 0)
        .swap(slots_);
    for (size_t offset = 0; offset < names_.size();) {
      const size_t length = wcslen(names_.c_str() + offset);
      slots_[Find(names_.c_str() + offset, length)] = static_cast<unsigned long>(offset + 1);
      offset += length + 1;
    }
  }
  // Folded at the end of names_, where it stays only when it is new. Offsets
  // fit an unsigned long: every name comes from a resource of one loaded
  // module, so they add up to less than the address space.
  const size_t offset = names_.size();
  for (size_t i = 0; i < length; ++i) {
    names_.push_back(static_cast<unsigned char>(FoldNameByte(name[i])));
  }
  names_.push_back(L'\0');
  const size_t slot = Find(names_.c_str() + offset, length);
  if (slots_[slot] != 0) {
    names_.resize(offset);
    return false;
  }
  slots_[slot] = static_cast<unsigned long>(offset + 1);
  ++count_;
  return true;
}
