#include "common/string_list.h"

namespace common {

void StringList::append(const StringList& other) {
  const std::size_t shift = text_.size();
  text_.append(other.text_);
  ends_.reserve(ends_.size() + other.ends_.size());
  for (const std::size_t end : other.ends_) ends_.push_back(shift + end);
}

void StringList::erase(const_iterator at) {
  const std::size_t i = at.index();
  const std::size_t start = i == 0 ? 0 : ends_[i - 1];
  const std::size_t length = ends_[i] - start;
  text_.erase(start, length);
  ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(i));
  for (std::size_t j = i; j < ends_.size(); ++j) ends_[j] -= length;
}

}  // namespace common
