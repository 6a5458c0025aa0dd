// A read-only list whose copies share one vector. An owner that replaces
// its list whole, and never changes it in place, hands out copies that cost
// nothing however long the list is.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace base {

template <typename T>
class SharedList {
 public:
  SharedList() = default;
  // Implicit, so that a list is assigned like the vector it holds.
  SharedList(std::vector<T> items) : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  // For the functions that take the vector.
  operator const std::vector<T>&() const { return items(); }
  const std::vector<T>& items() const { return items_ ? *items_ : Empty(); }

  auto begin() const { return items().begin(); }
  auto end() const { return items().end(); }
  size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }

 private:
  static const std::vector<T>& Empty() {
    static const std::vector<T> empty;
    return empty;
  }

  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace base
