/*
 * Appends untyped pointers to a heap array that doubles when full, copying the entries across and
 * freeing the old block.
 */
#include "net/owned_list.h"

#include <cstring>

namespace tovali {

PointerArray::~PointerArray() { delete[] items_; }

void PointerArray::Append(void* item) {
  if (size_ == capacity_) {
    // An empty array gets 4 slots first, then 8, 16 and so on.
    const size_t capacity = capacity_ != 0 ? 2 * capacity_ : 4;
    void** items = new void*[capacity];
    if (size_ != 0) memcpy(items, items_, size_ * sizeof(void*));
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
  }
  items_[size_++] = item;
}

}  // namespace tovali
