// The key numbers of common/keys.h are the terminal library's; this is where that is checked.

#include <curses.h>

#include "common/keys.h"

static_assert(keys::NONE == ERR);
static_assert(keys::DOWN == KEY_DOWN && keys::UP == KEY_UP && keys::LEFT == KEY_LEFT &&
              keys::RIGHT == KEY_RIGHT && keys::HOME == KEY_HOME && keys::END == KEY_END);
static_assert(keys::BACKSPACE == KEY_BACKSPACE && keys::PAD_ENTER == KEY_ENTER);
static_assert(keys::PAGE_DOWN == KEY_NPAGE && keys::PAGE_UP == KEY_PPAGE);
static_assert(keys::RESIZE == KEY_RESIZE);
