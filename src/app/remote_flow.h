#pragma once
// The history shared between machines through a git remote: choosing the remote, sending
// this machine's versions and fetching the other machines'.

#include <string>

#include "app/commands.h"

namespace app {

class Stowly;
class Ui;

// Sets the remote to `url`; silent on success.
Reply set_remote(Stowly& stowly, const std::string& url);
// "history remote: URL", or "no history remote".
Reply show_remote(const Stowly& stowly);
// Sends this machine's branch to the remote, asking first the first time for that remote.
Reply push_history(Stowly& stowly, Ui& ui);
// Fetches every other machine's branch from the remote.
Reply pull_history(Stowly& stowly, Ui& ui);

}  // namespace app
