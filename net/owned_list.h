// A growing list of objects held through a pointer to their interface and
// owned by the list, which deletes them (through their virtual destructor)
// when it goes.
//
// The growth code is shared by every element type: a std::vector of each
// pointer type would put its own copy of that code into the program (288
// bytes per type in the shipped build).
#ifndef OSTREL_NET_OWNED_LIST_H_
#define OSTREL_NET_OWNED_LIST_H_

#include <cstddef>

namespace tovali {

// The untyped part: a growing array of pointers, owned by nobody.
class PointerArray {
 public:
  PointerArray() = default;
  ~PointerArray();
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;

  void Append(void* item);
  size_t size() const { return size_; }
  void* at(size_t index) const { return items_[index]; }

 private:
  void** items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

template <typename T>
class OwnedList {
 public:
  OwnedList() = default;
  ~OwnedList() {
    for (size_t i = 0; i < size(); ++i) delete (*this)[i];
  }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;

  // Takes ownership of |item|.
  void Append(T* item) { items_.Append(item); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.size() == 0; }
  T* operator[](size_t index) const { return static_cast<T*>(items_.at(index)); }

 private:
  PointerArray items_;
};

}  // namespace tovali

#endif  // OSTREL_NET_OWNED_LIST_H_
