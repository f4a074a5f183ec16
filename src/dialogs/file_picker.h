#pragma once
// The modal folder browser in which the user chooses one file: plain logic over its fields,
// so listing, keys and frames are tested without a terminal; the terminal's loop runs it.

#include <optional>
#include <string>
#include <vector>

#include "view/frame.h"
#include "view/key_table.h"

namespace dialogs {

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

// Rows of the list on a screen of `h` rows.
long visible_rows(int h);

class FilePicker {
 public:
  // A leading "~" or "~user" is expanded; the folder is neither listed nor drawn yet.
  explicit FilePicker(const std::string& start_folder);

  // Lists `cwd` anew: the parent entry, then folders, then the rest, each by lower-cased
  // name. A folder that cannot be listed gives the parent entry alone.
  void load_entries();

  // Acts on one key; a read that timed out is any value no key has, such as -1.
  PickerKeyResult handle_key(int key);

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
};

}  // namespace dialogs
