// A vector whose copies share their elements until one of them changes them. A long text's new
// layout takes the rows of its unchanged paragraphs from the cache by copy; shared, their glyphs
// and meshes are not copied with them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ui::toolkit {

template <class T> class SharedVector {
public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T *;
  using const_iterator = const T *;

  SharedVector() = default;
  SharedVector(std::initializer_list<T> items) : data_(std::make_shared<std::vector<T>>(items)) {}

  // Reading never copies.
  std::size_t size() const { return data_ ? data_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T *data() const { return data_ ? data_->data() : nullptr; }
  const T *begin() const { return data(); }
  const T *end() const { return data() + size(); }
  const T *cbegin() const { return begin(); }
  const T *cend() const { return end(); }
  const T &operator[](std::size_t i) const { return (*data_)[i]; }
  const T &at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("SharedVector::at");
    return (*data_)[i];
  }
  const T &front() const { return data_->front(); }
  const T &back() const { return data_->back(); }

  // Changing takes a copy of its own first when the elements are shared.
  T *data() { return empty() ? nullptr : own().data(); }
  T *begin() { return data(); }
  T *end() { return data() + size(); }
  T &operator[](std::size_t i) { return own()[i]; }
  T &front() { return own().front(); }
  T &back() { return own().back(); }
  void push_back(const T &item) { own().push_back(item); }
  void push_back(T &&item) { own().push_back(std::move(item)); }
  template <class... Args> T &emplace_back(Args &&...args) {
    return own().emplace_back(std::forward<Args>(args)...);
  }
  template <class It> void assign(It first, It last) { own().assign(first, last); }
  void reserve(std::size_t n) { own().reserve(n); }
  void resize(std::size_t n) { own().resize(n); }
  void clear() { data_.reset(); }

  friend bool operator==(const SharedVector &a, const SharedVector &b) {
    if (a.data_ == b.data_) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

private:
  std::vector<T> &own() {
    if (!data_)
      data_ = std::make_shared<std::vector<T>>();
    else if (data_.use_count() > 1)
      data_ = std::make_shared<std::vector<T>>(*data_);
    return *data_;
  }
  std::shared_ptr<std::vector<T>> data_;
};

} // namespace ui::toolkit
