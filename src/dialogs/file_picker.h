#pragma once
// The modal folder browser in which the user chooses one file: plain logic over its fields,
// so listing, keys and frames are tested without a terminal; the terminal's loop runs it.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/groups.h"
#include "view/frame.h"
#include "view/layout.h"

namespace dialogs {

struct ListedEntry {
  std::string name;
  bool folder = false;  // a folder, or a symbolic link that leads to one
  bool operator==(const ListedEntry&) const = default;
};

// Every entry of `folder`, hidden ones included, but not "." and "..", in the order the
// system lists them; nothing when the folder cannot be listed.
std::optional<std::vector<ListedEntry>> list_folder(const std::string& folder);

// Display order: folders first, then by name lower-cased with the Unicode default mapping
// and compared by code points. Names equal once lower-cased keep the order they came in.
void sort_listing(std::vector<ListedEntry>& listing);

// What a key did to the picker.
struct PickerKeyResult {
  enum class Kind { none, cancel, chosen };
  Kind kind = Kind::none;
  std::string path;  // the chosen entry's full path, for `chosen`
  bool operator==(const PickerKeyResult&) const = default;
};

// The picker's keys, as the help lists them.
std::vector<view::KeyHelp> picker_help();

// The first entry index on screen: moved just enough that `selected` shows in `visible`
// rows. Applied before every frame, whatever `visible` is.
long scroll_for(long selected, long scroll, long visible);

// The entry whose name starts with `prefix`, compared lower-cased: the first from index
// `from` on, going round past the end; never the parent entry (index 0). Nothing when no
// name starts so.
std::optional<long> entry_starting_with(const std::vector<std::string>& entries, long from,
                                        std::string_view prefix);

// Keys typed with shorter pauses than this build one prefix of a name.
inline constexpr std::chrono::milliseconds TYPING_PAUSE{1000};

class FilePicker {
 public:
  using Clock = std::chrono::steady_clock;

  // A leading "~" or "~user" is expanded; the folder is neither listed nor drawn yet. The
  // paths of `tracked` are marked where they are listed, written as the groups hold them.
  explicit FilePicker(const std::string& start_folder, const store::Groups& tracked = {});

  // Lists `cwd` anew: the parent entry, then folders, then the rest, each by lower-cased
  // name. A folder that cannot be listed gives the parent entry alone.
  void load_entries();

  // Acts on one key pressed at `now` on a screen of `h` rows; a read that timed out is any
  // value no key has, such as -1. A character that is none of the picker's keys selects the
  // next entry whose name starts with it; one typed soon after goes on with that prefix
  // while some name still starts with it, any of the picker's keys among them.
  PickerKeyResult handle_key(int key, int h, Clock::time_point now);

  // Moves `scroll` just enough that the selection shows on a screen of h rows.
  void scroll_into_view(int h);

  // One frame for a screen of h rows and w columns, from `scroll` on; tests each drawn
  // entry anew for being a folder.
  view::Frame frame(int h, int w) const;

  std::string cwd;
  long selected = 0;
  std::vector<std::string> entries;
  long scroll = 0;

 private:
  void change_folder(std::string folder);
  // True when `key` was taken as typing a name.
  bool type_ahead(int key, Clock::time_point now);

  std::set<std::string, std::less<>> tracked_;
  std::string typed_;  // the prefix typed so far
  Clock::time_point last_typed_;
};

}  // namespace dialogs
