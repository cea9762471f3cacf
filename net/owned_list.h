// A growing list of objects held through a pointer to their interface and
// owned by the list, which deletes them (through their virtual destructor)
// when it goes: what std::vector<std::unique_ptr<T>> says, kept in one
// std::vector<void*> so that every element type shares one copy of the
// vector's growth code (each std::vector<std::unique_ptr<T>> brings its own:
// about 500 bytes for the two lists of the shipped build).
#ifndef OSTREL_NET_OWNED_LIST_H_
#define OSTREL_NET_OWNED_LIST_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace tovali {

template <typename T>
class OwnedList {
 public:
  OwnedList() = default;
  ~OwnedList() {
    for (void* item : items_) delete static_cast<T*>(item);
  }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;

  void Append(std::unique_ptr<T> item) {
    items_.push_back(item.get());
    item.release();  // owned by the list from here on
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Not owned by the caller.
  T* operator[](size_t index) const { return static_cast<T*>(items_[index]); }

 private:
  std::vector<void*> items_;
};

}  // namespace tovali

#endif  // OSTREL_NET_OWNED_LIST_H_
