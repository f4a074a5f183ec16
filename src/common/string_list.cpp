#include "common/string_list.h"

namespace common {

void StringList::append(const StringList& other) {
  if (other.empty()) return;
  close_last();
  const std::size_t shift = text_.size();
  text_.append(other.text_);
  ends_.reserve(ends_.size() + other.ends_.size());
  for (const std::size_t end : other.ends_) ends_.push_back(shift + end);
  size_ += other.size_;
}

void StringList::erase(const_iterator at) {
  const std::size_t i = at.index();
  const std::size_t start = i == 0 ? 0 : ends_[i - 1];
  const std::size_t end = i + 1 == size_ ? text_.size() : ends_[i];
  text_.erase(start, end - start);
  // The string's own end goes, or, for the last, the end before it, which is the text's end
  // now.
  if (!ends_.empty()) {
    const std::size_t gone = i + 1 == size_ ? i - 1 : i;
    ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(gone));
    for (std::size_t j = gone; j < ends_.size(); ++j) ends_[j] -= end - start;
  }
  --size_;
}

}  // namespace common
