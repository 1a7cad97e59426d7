// A vector whose copies share their elements until one of them changes them. A long text's new
// layout takes the rows of its unchanged paragraphs from the cache by copy; shared, their glyphs
// and meshes are not copied with them.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ui::toolkit {

template <class T> class SharedVector {
public:
  SharedVector() = default;

  // Reading never copies.
  std::size_t size() const { return data_ ? data_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T *data() const { return data_ ? data_->data() : nullptr; }
  const T *begin() const { return data(); }
  const T *end() const { return data() + size(); }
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
  T &back() { return own().back(); }
  void push_back(const T &item) { own().push_back(item); }
  void push_back(T &&item) { own().push_back(std::move(item)); }
  template <class It> void assign(It first, It last) { own().assign(first, last); }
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
