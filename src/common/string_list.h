#pragma once
// A list of strings kept end to end in one block. A list of paths is read far more often
// than it changes, and a string object and a heap block for every path cost more fresh
// memory than the paths themselves: a hundred thousand paths loaded this way touch about
// half the pages. A string is read as a view into the block, valid until the list next
// changes.

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class StringList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return (*list_)[index_]; }
    std::string_view operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { return *this += 1; }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    auto operator<=>(const const_iterator& other) const { return index_ <=> other.index_; }
    std::size_t index() const { return index_; }

   private:
    friend class StringList;
    const_iterator(const StringList* list, std::size_t index) : list_(list), index_(index) {}
    const StringList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  StringList() = default;
  StringList(std::initializer_list<std::string_view> strings) {
    for (const std::string_view s : strings) push_back(s);
  }
  template <class Iterator>
  StringList(Iterator first, Iterator last) {
    for (; first != last; ++first) push_back(std::string_view(*first));
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    const std::size_t end = i + 1 == size_ ? text_.size() : ends_[i];
    return std::string_view(text_).substr(start, end - start);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(std::string_view s) {
    close_last();
    text_.append(s);
    ++size_;
  }
  // Adds the string that `write(text)` appends to the block's end, without a copy of its
  // own; when `write` says false, nothing is added.
  template <class Write>
  bool push_back_written(Write&& write) {
    const std::size_t start = text_.size();
    if (!write(text_)) {
      text_.resize(start);
      return false;
    }
    if (size_ > 0) ends_.push_back(start);
    ++size_;
    return true;
  }
  void append(const StringList& other);
  void erase(const_iterator at);
  void clear() {
    text_.clear();
    ends_.clear();
    size_ = 0;
  }
  // Room for `strings` strings of `bytes` bytes in all.
  void reserve(std::size_t strings, std::size_t bytes) {
    if (strings > 1) ends_.reserve(strings - 1);
    text_.reserve(bytes);
  }

  bool operator==(const StringList& other) const {
    return size_ == other.size_ && ends_ == other.ends_ && text_ == other.text_;
  }

 private:
  // The last string ends where the text does, so its end is not stored until another string
  // follows it: a list of one string, the usual group in a large configuration, is one block.
  void close_last() {
    if (size_ > 0) ends_.push_back(text_.size());
  }

  std::string text_;               // every string, end to end
  std::vector<std::size_t> ends_;  // where each string but the last ends in text_
  std::size_t size_ = 0;
};

}  // namespace common
