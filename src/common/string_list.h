#pragma once
// A list of strings kept end to end in one block. A list of paths is read far more often
// than it changes, and a string object and a heap block for every path cost more fresh
// memory than the paths themselves: a hundred thousand paths loaded this way touch about
// half the pages. A string is read as a view into the block, valid until the list next
// changes.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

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
  StringList(const StringList& other);
  StringList(StringList&&) noexcept = default;
  StringList& operator=(const StringList& other);
  StringList& operator=(StringList&&) noexcept = default;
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
    return std::string_view(text_).substr(start_of(i), end_of(i) - start_of(i));
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(std::string_view s) {
    push_back_written([s](std::string& text) {
      text.append(s);
      return true;
    });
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
    if (size_ > 0) add_end(start);
    ++size_;
    check_length();
    return true;
  }
  void append(const StringList& other);
  void erase(const_iterator at);
  void clear() {
    text_.clear();
    size_ = 0;
  }
  // Room for `strings` strings of `bytes` bytes in all.
  void reserve(std::size_t strings, std::size_t bytes);

  bool operator==(const StringList& other) const;

 private:
  // The last string ends where the text does, so its end is not stored until another string
  // follows it: a list of one string, the usual group in a large configuration, is one block.
  std::size_t start_of(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  std::size_t end_of(std::size_t i) const { return i + 1 == size_ ? text_.size() : ends_[i]; }
  void close_last() {
    if (size_ > 0) add_end(text_.size());
  }
  void add_end(std::size_t end) {
    if (size_ - 1 == room_) make_room(room_ < 4 ? 4 : std::size_t{room_} * 2);
    ends_[size_ - 1] = static_cast<std::uint32_t>(end);
  }
  void make_room(std::size_t ends);
  // Positions are kept in 32 bits, which halves what a list of many short paths costs
  // beyond the paths; 4 GiB of paths in one group is refused, not wrapped around.
  void check_length() const;

  std::string text_;                       // every string, end to end
  std::unique_ptr<std::uint32_t[]> ends_;  // where each string but the last ends in text_
  std::uint32_t size_ = 0;
  std::uint32_t room_ = 0;  // how many ends `ends_` can hold
};

}  // namespace common
