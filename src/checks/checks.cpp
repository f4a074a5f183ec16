#include "checks/checks.h"

#include <fnmatch.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <yaml.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/files.h"
#include "common/paths.h"
#include "common/process.h"

namespace checks {

namespace {

// Enough for the first errors of any checker; the rest is read and dropped.
constexpr std::size_t MAX_OUTPUT = 16 * 1024;

struct Kind {
  std::vector<const char*> patterns;
  std::vector<std::string> run;
};

// A pattern with a slash is matched against the whole path, any other against the base name.
const Kind KINDS[] = {
    {{"sudoers", "*/sudoers.d/*"}, {"visudo", "-c", "-f", "{}"}},
    {{"fstab"}, {"findmnt", "--verify", "--tab-file", "{}"}},
    {{"*/.ssh/config", "ssh_config", "*/ssh_config.d/*.conf"},
     {"ssh", "-G", "-F", "{}", "check.invalid"}},
    {{"sshd_config", "*/sshd_config.d/*.conf"}, {"sshd", "-t", "-f", "{}"}},
    {{".bashrc", ".bash_profile", ".profile", "*.sh"}, {"bash", "-n", "{}"}},
    {{".zshrc", ".zprofile"}, {"zsh", "-n", "{}"}},
    {{".gitconfig", "*/git/config"}, {"git", "config", "--file", "{}", "--list"}},
    // A server of its own on a socket in a private folder, with no configuration of the
    // user's: the file is parsed, never run.
    {{".tmux.conf", "*/tmux/tmux.conf"},
     {"tmux", "-S", "{dir}/s", "-f", "/dev/null", "start-server", ";", "source-file", "-n", "{}"}},
    {{"*.json"}, {"json"}},
    {{"*.toml"}, {"toml"}},
    {{"*.yaml", "*.yml"}, {"yaml"}},
    {{"*.xml", "fonts.conf"}, {"xmllint", "--noout", "{}"}},
    {{"*.service", "*.socket", "*.timer", "*.mount", "*.automount", "*.path", "*.swap", "*.target",
      "*.slice"},
     {"systemd-analyze", "verify", "{}"}},
};

bool matches(const char* pattern, const std::string& path) {
  const bool whole = std::strchr(pattern, '/') != nullptr;
  return ::fnmatch(pattern, (whole ? path : common::base_name(path)).c_str(), 0) == 0;
}

Outcome failed(const std::string& checker, long line, const std::string& what) {
  return {Verdict::fail, checker, (line > 0 ? "line " + std::to_string(line) + ": " : "") + what,
          line};
}

Outcome check_in_process(const std::string& name, const std::string& file) {
  const common::Result<std::string> content = common::read_file(file);
  if (!content) return {Verdict::skipped, name, "no check: " + content.message(), 0};
  if (name == "json") {
    const auto parsed = store::json::parse(*content);
    if (parsed) return {Verdict::pass, name, {}, 0};
    return failed(name, first_error(parsed.message(), file).second, parsed.message());
  }
  if (name == "toml") {
    try {
      (void)toml::parse(*content);
      return {Verdict::pass, name, {}, 0};
    } catch (const toml::parse_error& error) {
      return failed(name, error.source().begin.line, std::string(error.description()));
    }
  }
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(content->data()),
                               content->size());
  Outcome outcome{Verdict::pass, name, {}, 0};
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      outcome = failed(name, static_cast<long>(parser.problem_mark.line) + 1,
                       parser.problem ? parser.problem : "not YAML");
      break;
    }
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return outcome;
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Whether what the program said and how it ended mean the file is wrong.
bool says_wrong(const std::string& program, const common::Captured& ran, const std::string& file) {
  // Warnings (a source not there yet) are shown, never failed.
  if (program == "findmnt") return has(ran.output, "[E]") || has(ran.output, "parse error");
  // As a user, and without its runtime folder, sshd stops after the file parsed.
  if (program == "sshd" && (has(ran.output, "no hostkeys available") ||
                            has(ran.output, "Missing privilege separation directory"))) {
    return false;
  }
  // systemd loads a unit past a line it cannot read, "ignoring" it: the line is wrong all
  // the same.
  if (program == "systemd-analyze" && has(ran.output, file + ":")) return true;
  return !WIFEXITED(ran.status) || WEXITSTATUS(ran.status) != 0;
}

// A private folder for a checker's own sockets, removed with what is in it when it goes.
struct PrivateFolder {
  std::string path;
  PrivateFolder() {
    std::string name = "/tmp/stowly-check-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t:,\r");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// The line `text` names ("FILE:12", "FILE:12:3" or "line 12"), and where the naming ends.
std::pair<long, std::size_t> located(std::string_view text, const std::string& file) {
  // The number at `at`, 0 where there is none; `end` is moved past its digits.
  const auto number_at = [text](std::size_t at, std::size_t& end) {
    long n = 0;
    end = static_cast<std::size_t>(
        std::from_chars(text.data() + at, text.data() + text.size(), n).ptr - text.data());
    return n;
  };
  for (std::size_t at = text.find(file); at != std::string_view::npos;
       at = text.find(file, at + 1)) {
    std::size_t end = at + file.size();
    if (end < text.size() && text[end] == ':') {
      if (const long line = number_at(end + 1, end); line > 0) {
        // A column after the line is part of the place.
        if (end < text.size() && text[end] == ':') number_at(end + 1, end);
        return {line, end};
      }
    }
  }
  for (std::size_t at = text.find("line "); at != std::string_view::npos;
       at = text.find("line ", at + 1)) {
    std::size_t end = 0;
    if (const long line = number_at(at + 5, end); line > 0) return {line, end};
  }
  return {0, 0};
}

}  // namespace

std::pair<std::string, long> first_error(const std::string& output, const std::string& file) {
  std::string_view rest = output;
  std::string fallback;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (const auto [number, after] = located(line, file); number > 0) {
      std::string what = trimmed(line.substr(after));
      const std::string before = trimmed(line.substr(0, line.find(file)));
      // Only the place came before it, or the place ended the line: say the line whole.
      if (what.empty() || what.starts_with("<<<") || !before.empty()) {
        what = trimmed(line);
        const std::string name = common::base_name(file);
        for (std::size_t at = what.find(file); at != std::string::npos;
             at = what.find(file, at + name.size())) {
          what.replace(at, file.size(), name);
        }
      }
      return {"line " + std::to_string(number) + ": " + what, number};
    }
    const std::string plain = trimmed(line);
    if (fallback.empty() || (has(plain, "[E]") && !has(fallback, "[E]"))) {
      if (!plain.empty()) fallback = plain;
    }
  }
  return {fallback.empty() ? "no reason given" : fallback, 0};
}

std::optional<Checker> checker_for(const std::string& path, const store::json::Object& settings) {
  if (const store::json::Value* own = settings.find("checks"); own && own->is_array()) {
    for (const store::json::Value& entry : own->as_array()) {
      if (!entry.is_object()) continue;
      const store::json::Value* match = entry.as_object().find("match");
      const store::json::Value* run = entry.as_object().find("run");
      if (!match || !match->is_string() || !run || !run->is_array()) continue;
      if (!matches(match->as_string().c_str(), path)) continue;
      Checker checker;
      for (const store::json::Value& word : run->as_array()) {
        if (word.is_string()) checker.run.push_back(word.as_string());
      }
      if (checker.run.empty()) continue;
      checker.name = common::base_name(checker.run.front());
      return checker;
    }
  }
  for (const Kind& kind : KINDS) {
    for (const char* pattern : kind.patterns) {
      if (!matches(pattern, path)) continue;
      const std::string& name = kind.run.front();
      // A row of one word is checked in process.
      return Checker{name, kind.run.size() == 1 ? std::vector<std::string>{} : kind.run};
    }
  }
  return std::nullopt;
}

Outcome run_check(const Checker& checker, const std::string& file,
                  std::chrono::milliseconds limit) {
  if (checker.run.empty()) return check_in_process(checker.name, file);
  std::optional<PrivateFolder> folder;
  std::vector<std::string> argv;
  for (const std::string& word : checker.run) {
    std::string filled = word == "{}" ? file : word;
    if (const std::size_t at = filled.find("{dir}"); at != std::string::npos) {
      if (!folder) folder.emplace();
      filled.replace(at, 5, folder->path);
    }
    argv.push_back(std::move(filled));
  }
  const common::Result<common::Captured> ran = common::run_captured(argv, limit, MAX_OUTPUT);
  if (!ran) {
    if (ran.kind() == common::Failure::not_found) {
      return {Verdict::skipped, checker.name, "no check: " + checker.name + " is not installed", 0};
    }
    return {Verdict::skipped, checker.name, "no check: " + ran.message(), 0};
  }
  if (ran->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return {Verdict::fail, checker.name,
            checker.name + " did not finish within " + std::to_string(seconds) + " s", 0};
  }
  if (!says_wrong(checker.run.front(), *ran, file)) return {Verdict::pass, checker.name, {}, 0};
  const auto [what, line] = first_error(ran->output, file);
  return {Verdict::fail, checker.name, what, line};
}

std::string failing_question(const std::string& path, const Outcome& outcome, const char* undo) {
  return common::base_name(path) + " fails its check (" + outcome.checker + "): " + outcome.said +
         " \xE2\x80\x94 e edit again, r " + undo + ", k keep it";
}

}  // namespace checks
