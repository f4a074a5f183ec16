// The key numbers of common/keys.h are the terminal library's; this is where that is checked.

#include <curses.h>

#include "common/keys.h"

static_assert(common::keys::NONE == ERR);
static_assert(common::keys::DOWN == KEY_DOWN && common::keys::UP == KEY_UP && common::keys::LEFT == KEY_LEFT &&
              common::keys::RIGHT == KEY_RIGHT && common::keys::HOME == KEY_HOME && common::keys::END == KEY_END);
static_assert(common::keys::BACKSPACE == KEY_BACKSPACE && common::keys::PAD_ENTER == KEY_ENTER);
static_assert(common::keys::PAGE_DOWN == KEY_NPAGE && common::keys::PAGE_UP == KEY_PPAGE);
static_assert(common::keys::RESIZE == KEY_RESIZE);
