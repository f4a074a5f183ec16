// The special keys of common/keys.h are the terminal library's codes; this is where that is
// checked.

#include <curses.h>

#include "common/keys.h"

namespace keys = common::keys;

static_assert(keys::NONE == ERR);
static_assert(keys::DOWN == keys::special(KEY_DOWN) && keys::UP == keys::special(KEY_UP) &&
              keys::LEFT == keys::special(KEY_LEFT) && keys::RIGHT == keys::special(KEY_RIGHT) &&
              keys::HOME == keys::special(KEY_HOME) && keys::END == keys::special(KEY_END));
static_assert(keys::BACKSPACE == keys::special(KEY_BACKSPACE) &&
              keys::PAD_ENTER == keys::special(KEY_ENTER));
static_assert(keys::PAGE_DOWN == keys::special(KEY_NPAGE) &&
              keys::PAGE_UP == keys::special(KEY_PPAGE));
static_assert(keys::RESIZE == keys::special(KEY_RESIZE));
