/*
 * Stores many strings back to back in one text, with 32-bit end offsets in a separate array. The
 * last string's end is the text's own length, so there is one stored end fewer than strings: "ab",
 * "c", "def" are "abcdef" with ends 2 and 3. Every change has to keep the text, the ends and size_
 * in step.
 */
#include "common/string_list.h"

#include <algorithm>
#include <stdexcept>

namespace common {

StringList::StringList(const StringList& other) : text_(other.text_) {
  if (other.size_ > 1) {
    make_room(other.size_ - 1);
    std::copy_n(other.ends_.get(), other.size_ - 1, ends_.get());
  }
  // Set only after make_room, which would otherwise copy old ends from an array this list does not
  // have yet.
  size_ = other.size_;
}

StringList& StringList::operator=(const StringList& other) {
  if (this != &other) *this = StringList(other);
  return *this;
}

bool StringList::operator==(const StringList& other) const {
  // The ends count too: "ab", "c" and "a", "bc" share the text "abc".
  return size_ == other.size_ && text_ == other.text_ &&
         (size_ < 2 || std::equal(ends_.get(), ends_.get() + (size_ - 1), other.ends_.get()));
}

void StringList::reserve(std::size_t strings, std::size_t bytes) {
  if (strings > 1 && strings - 1 > room_) make_room(strings - 1);
  text_.reserve(bytes);
}

// Keeps the ends stored so far, which are one fewer than the strings.
void StringList::make_room(std::size_t ends) {
  if (ends > UINT32_MAX) throw std::length_error("more than 4 billion strings in one list");
  auto room = std::make_unique_for_overwrite<std::uint32_t[]>(ends);
  if (size_ > 1) std::copy_n(ends_.get(), size_ - 1, room.get());
  ends_ = std::move(room);
  room_ = static_cast<std::uint32_t>(ends);
}

void StringList::check_length() const {
  if (text_.size() > UINT32_MAX || size_ == UINT32_MAX) {
    throw std::length_error("more than 4 GiB of strings in one list");
  }
}

void StringList::append(const StringList& other) {
  if (other.empty()) return;
  reserve(std::size_t{size_} + other.size_, text_.size() + other.text_.size());
  close_last();
  // Ends from the other list count from its own start, so they move up by the text already here:
  // after 6 bytes, an end of 1 becomes 7.
  const std::size_t shift = text_.size();
  text_.append(other.text_);
  for (std::uint32_t i = 0; i + 1 < other.size_; ++i) {
    ends_[size_ + i] = static_cast<std::uint32_t>(shift + other.ends_[i]);
  }
  size_ += other.size_;
  check_length();
}

void StringList::erase(const_iterator at) {
  const std::size_t i = at.index();
  const std::size_t start = start_of(i);
  const std::size_t end = end_of(i);
  text_.erase(start, end - start);
  // The string's own end goes, or, for the last, the end before it, which is the text's end
  // now.
  if (size_ > 1) {
    // Erasing "ab" from "ab", "c", "def" drops the end 2 and lowers 3 to 1, leaving "cdef".
    // Erasing "def" drops the 3, as "c" now ends with the text.
    const std::size_t gone = i + 1 == size_ ? i - 1 : i;
    const std::size_t kept = size_ - 1;
    std::copy(ends_.get() + gone + 1, ends_.get() + kept, ends_.get() + gone);
    for (std::size_t j = gone; j + 1 < kept; ++j)
      ends_[j] -= static_cast<std::uint32_t>(end - start);
  }
  --size_;
}

}  // namespace common
