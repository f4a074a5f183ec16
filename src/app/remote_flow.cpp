#include "app/remote_flow.h"

#include <unistd.h>

#include <optional>
#include <set>

#include "app/stowly.h"
#include "common/files.h"
#include "common/text.h"
#include "history/hosts.h"
#include "history/lock.h"
#include "history/remote.h"
#include "view/description.h"

namespace app {

namespace {

// The settings key of the remote's address.
constexpr const char* REMOTE_SETTING = "history_remote";

std::optional<std::string> remote_of(const Stowly& stowly) {
  const store::json::Value* value = stowly.saved().settings.find(REMOTE_SETTING);
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

const char* const NO_REMOTE = "no history remote (:remote URL sets one)";

// Whether a push failed with `said` because the remote's branch holds commits this store's
// branch does not.
bool held_by_another(std::string_view said) {
  return said.starts_with("! [rejected]") &&
         (said.ends_with("(fetch first)") || said.ends_with("(non-fast-forward)"));
}

// Runs git on the plain terminal, under a line that says what runs, so what is there from
// before is never taken for its output.
common::Status run_shown(Ui& ui, const std::vector<std::string>& arguments,
                         const std::string& what) {
  return ui.with_terminal([&] {
    const std::string line = "\nstowly: " + what + " (Ctrl-C stops it)\n";
    [[maybe_unused]] const auto shown = ::write(2, line.data(), line.size());
    return history::remote::run_git(arguments);
  });
}

}  // namespace

Reply set_remote(Stowly& stowly, const std::string& url) {
  // The address goes into git's argument list and into one line of a record: no line breaks
  // or other control characters.
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return {"a history remote cannot hold control characters"};
    }
  }
  const Reply reply = stowly.change([&](store::SavedState& saved) {
    const store::json::Value* now = saved.settings.find(REMOTE_SETTING);
    if (now != nullptr && now->is_string() && now->as_string() == url) return false;
    saved.settings.set(REMOTE_SETTING, url);
    return true;
  });
  return reply.message.empty() ? show_remote(stowly) : reply;
}

Reply show_remote(const Stowly& stowly) {
  const std::optional<std::string> url = remote_of(stowly);
  return {url ? "history remote: " + *url : "no history remote"};
}

Reply push_history(Stowly& stowly, Ui& ui) {
  const std::optional<std::string> url = remote_of(stowly);
  if (!url) return {NO_REMOTE};
  history::Store& store = stowly.history();
  const auto failed = [](const std::string& cause) -> Reply { return {"push failed: " + cause}; };
  const std::string remote = history::remote::identity_of(*url);
  if (!history::remote::last_pushed(store.path(), remote)) {
    auto tips = store.references(store.branch());
    if (!tips || tips->empty()) return tips ? Reply{"nothing new"} : failed(tips.message());
    // The history holds copies of secrets: the first push to a remote is the user's decision.
    std::set<std::string> files;
    const common::Status walked = store.for_each_version_on(
        store.branch(), history::host_of(store.branch()),
        [](const history::Summary&) { return true; },
        [&files](const history::Version& version) {
          files.insert(version.path);
          return true;
        });
    if (!walked) return failed(walked.message());
    if (!ui.confirm(
            "push every version of " + common::counted(files.size(), "file") + " to " + *url + "?",
            true)) {
      return {"push cancelled"};
    }
  }
  // Held from the count to the record, so two windows pushing at once count each version
  // once, and no packing of ours takes away objects git is sending.
  auto lock = history::StoreLock::take(store.path());
  if (!lock) return failed(lock.message());
  auto tips = store.references(store.branch());
  if (!tips) return failed(tips.message());
  const auto tip = tips->find(store.branch());
  const std::optional<std::string> last = history::remote::last_pushed(store.path(), remote);
  if (tip == tips->end() || last == tip->second) return {"nothing new"};
  auto count = history::remote::versions_since(
      store, store.branch(), history::host_of(store.branch()), last.value_or(std::string()));
  if (!count) return failed(count.message());
  const auto push = [&] {
    return run_shown(ui, history::remote::push_arguments(store.path(), *url, store.branch()),
                     "pushing to " + *url);
  };
  common::Status pushed = push();
  // Refused at the first push because the remote's branch of this name holds versions this
  // store never had: another machine of the same host name pushes there. This one takes the
  // first free name after it, once, and keeps it.
  const std::string namesake = history::host_of(store.branch());
  std::string renamed;
  for (int n = 2; !last && !pushed && held_by_another(pushed.message()) && n < 10; ++n) {
    const std::string name = namesake + "-" + std::to_string(n);
    if (auto known = store.references(std::string(history::HOSTS_PREFIX) + name);
        known && !known->empty()) {
      continue;
    }
    if (auto moved = store.rename_branch("refs/heads/" + name); !moved) {
      return failed(moved.message());
    }
    renamed = name;
    pushed = push();
  }
  if (!pushed) return failed(pushed.message());
  const std::string as = renamed.empty() ? std::string()
                                         : " as " + renamed + ": another machine named " +
                                               namesake + " already pushes there";
  // Only what the remote now holds is remembered, so a failed push is counted again.
  const std::string said = "pushed " + common::counted(*count, "version") + " to " + *url + as;
  const common::Status noted = history::remote::note_pushed(store.path(), remote, tip->second);
  return {noted ? said : said + ", but " + noted.message()};
}

Reply pull_history(Stowly& stowly, Ui& ui) {
  const std::optional<std::string> url = remote_of(stowly);
  if (!url) return {NO_REMOTE};
  history::Store& store = stowly.history();
  // git would need a repository to fetch into; the first version tracked here makes it.
  if (!common::exists(store.path())) {
    return {"pull failed: " + store.path() + ": no history here yet"};
  }
  auto pulled = history::remote::pull(store, *url, [&](const std::vector<std::string>& arguments) {
    return run_shown(ui, arguments, "pulling from " + *url);
  });
  if (!pulled) return {"pull failed: " + pulled.message()};
  std::string line;
  const auto say = [&line](const std::string& part) { line += (line.empty() ? "" : "; ") + part; };
  if (pulled->versions > 0) {
    say("pulled " + common::counted(pulled->versions, "version") + " from " +
        common::counted(pulled->machines, "machine"));
  }
  for (const std::string& host : pulled->rewritten) {
    say(host + "'s history on the remote was rewritten; the earlier one is kept");
  }
  for (const auto& [host, size] : pulled->refused) {
    say(host + " sent an object of " + view::format_size(size) + ", beyond " +
        view::format_size(history::MAX_CONTENT) + ": not pulled");
  }
  if (line.empty()) say("nothing new");
  for (const std::string& host : pulled->gone) {
    say(host + " is no longer on the remote; its versions stay here");
  }
  return {line};
}

}  // namespace app
