#include "app/remote_flow.h"

#include <optional>

#include "app/stowly.h"
#include "common/files.h"
#include "common/text.h"
#include "history/hosts.h"
#include "history/lock.h"
#include "history/remote.h"

namespace app {

namespace {

std::optional<std::string> remote_of(const Stowly& stowly) {
  const store::json::Value* value = stowly.saved().settings.find(REMOTE_SETTING);
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

const char* const NO_REMOTE = "no history remote (:remote URL sets one)";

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
  auto tips = store.references(store.branch());
  if (!tips) return failed(tips.message());
  const auto tip = tips->find(store.branch());
  if (tip == tips->end()) return {"nothing new"};

  const std::optional<std::string> last = history::remote::last_pushed(store.path(), *url);
  if (last == tip->second) return {"nothing new"};
  if (!last) {
    // The history holds copies of secrets: the first push to a remote is the user's decision.
    auto files = history::remote::recorded_files(store);
    if (!files) return failed(files.message());
    if (!ui.confirm(
            "push every version of " + common::counted(files->size(), "file") + " to " + *url + "?",
            true)) {
      return {"push cancelled"};
    }
  }
  auto count = history::remote::versions_since(
      store, store.branch(), history::host_of(store.branch()), last.value_or(std::string()));
  if (!count) return failed(count.message());

  // Held so that no packing of ours takes away objects git is sending.
  auto lock = history::StoreLock::take(store.path());
  if (!lock) return failed(lock.message());
  const auto push = [&] {
    return ui.with_terminal([&] {
      return history::remote::run_git(
          history::remote::push_arguments(store.path(), *url, store.branch()));
    });
  };
  common::Status pushed = push();
  // Refused at the first push because the remote's branch of this name holds versions this
  // store never had: another machine of the same host name pushes there. This one takes the
  // first free name after it, once, and keeps it.
  const std::string namesake = history::host_of(store.branch());
  std::string renamed;
  for (int n = 2; !last && !pushed && history::remote::held_by_another(pushed.message()) && n < 10;
       ++n) {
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
  if (const common::Status noted = history::remote::note_pushed(store.path(), *url, tip->second);
      !noted) {
    return {"pushed " + common::counted(*count, "version") + " to " + *url + as + ", but " +
            noted.message()};
  }
  return {"pushed " + common::counted(*count, "version") + " to " + *url + as};
}

Reply pull_history(Stowly& stowly, Ui& ui) {
  const std::optional<std::string> url = remote_of(stowly);
  if (!url) return {NO_REMOTE};
  history::Store& store = stowly.history();
  const auto failed = [](const std::string& cause) -> Reply { return {"pull failed: " + cause}; };
  const std::string prefix(history::HOSTS_PREFIX);
  // git would need a repository to fetch into; the first version tracked here makes it.
  if (!common::exists(store.path())) return failed(store.path() + ": no history here yet");
  auto before = store.references(prefix);
  if (!before) return failed(before.message());
  {
    auto lock = history::StoreLock::take(store.path());
    if (!lock) return failed(lock.message());
    const std::vector<std::string> arguments =
        history::remote::fetch_arguments(store.path(), *url, history::host_of(store.branch()));
    const common::Status fetched =
        ui.with_terminal([&] { return history::remote::run_git(arguments); });
    if (!fetched) return failed(fetched.message());
  }
  auto after = store.references(prefix);
  if (!after) return failed(after.message());
  std::uint64_t versions = 0;
  std::uint64_t machines = 0;
  for (const auto& [ref, tip] : *after) {
    const std::string host = ref.substr(prefix.size());
    if (!history::valid_host_name(host) || host == history::host_of(store.branch())) continue;
    const auto old = before->find(ref);
    if (old != before->end() && old->second == tip) continue;
    // A damaged branch counts for nothing here; the history screen names it.
    auto count = history::remote::versions_since(
        store, ref, host, old == before->end() ? std::string() : old->second);
    if (!count || *count == 0) continue;
    versions += *count;
    ++machines;
  }
  return {"pulled " + common::counted(versions, "version") + " from " +
          common::counted(machines, "machine")};
}

}  // namespace app
