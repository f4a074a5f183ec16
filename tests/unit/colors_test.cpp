/*
 * Checks how color settings become the drawing attribute of each role, using a fake terminal that
 * records what view::color_map asks of it. The tests follow a role from its attribute to the pair
 * number in the high bits, then to the recorded pair and its two color numbers. Recorded
 * definitions pile up and custom numbers are given out in order from 16, so each call to color_map
 * gets a new terminal. A terminal's limits have to be set before that call.
 */
#include "view/colors.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/config.h"

namespace {

using store::json::Value;
using view::Role;

// Reverse and bold lie below the bits of the pair number, so one value can carry all three: 0x2100
// is pair 2 in reverse.
constexpr unsigned REVERSE = 0x100;
constexpr unsigned BOLD = 0x200;
constexpr unsigned PAIR_SHIFT = 12;  // pair N has the attribute N << 12

// A terminal that keeps every color and pair definition it is asked for. It refuses color
// numbers at or above `colors`, the first `refusals` color definitions, and the pairs in
// `refused_pairs`.
struct FakeTerminal : view::ColorTerminal {
  // Compared as a whole, so a test can check the numbers, the components and their order in one
  // step.
  struct Definition {
    int number;
    std::array<int, 3> rgb;
    bool operator==(const Definition&) const = default;
  };
  struct Pair {
    int number;
    int foreground;
    int background;
  };

  // The defaults describe a terminal that can do everything; a test switches off only what it is
  // about.
  bool colored = true;
  bool changeable = true;
  int colors = 256;
  int refusals = 0;
  std::set<int> refused_pairs;
  std::vector<Definition> defined;
  std::vector<Pair> pairs;

  FakeTerminal() {
    // These members come from the base. Fixed values let the tests write the expected attributes
    // as plain numbers.
    reverse = REVERSE;
    bold = BOLD;
  }
  bool has_colors() override { return colored; }
  bool can_change_color() override { return changeable; }
  bool define_color(int number, int red, int green, int blue) override {
    // Comes before the range check, so a refusal is used up by the next request whatever its
    // number. A refused request is not recorded.
    if (refusals > 0) {
      --refusals;
      return false;
    }
    // Numbers start at 0, so a terminal with 16 colors accepts 15 and refuses 16.
    if (number >= colors) return false;
    defined.push_back({number, {red, green, blue}});
    return true;
  }
  std::optional<unsigned> define_pair(int number, int foreground, int background) override {
    // A refused pair is left out of the record too, so pair_of cannot find it.
    if (refused_pairs.contains(number)) return std::nullopt;
    pairs.push_back({number, foreground, background});
    return static_cast<unsigned>(number) << PAIR_SHIFT;
  }

  // The pair a role of `map` draws with, as it was defined.
  const Pair& pair_of(const view::ColorMap& map, Role role) const {
    // The shift drops reverse and bold, so 0x3200 gives pair 3. The mask leaves room for numbers
    // up to 15, and the tests expect no more than 6.
    const int number = static_cast<int>((map.at(role) >> PAIR_SHIFT) & 0xf);
    for (const Pair& pair : pairs) {
      if (pair.number == number) return pair;
    }
    // This marks the test as failed but does not stop it, so a reference must still be returned.
    // The first pair serves for that, and at() throws if there are no pairs.
    ADD_FAILURE() << "role " << static_cast<int>(role) << " has no pair";
    return pairs.at(0);
  }
  // The color a role of `map` is drawn in.
  int color_of(const view::ColorMap& map, Role role) const { return pair_of(map, role).foreground; }
};

// Members are set in the order listed, which lets a test give the keys in an order other than the
// one they are resolved in.
store::json::Object colors_object(std::initializer_list<std::pair<const char*, Value>> members) {
  store::json::Object object;
  for (const auto& [name, value] : members) object.set(name, value);
  return object;
}

// "#rrggbb" with any number of leading '#' is scaled to 0..1000 and becomes custom color 16;
// any other text is the terminal's own color and defines nothing.
TEST(ColorMap, ScalesSixHexDigits) {
  using Rgb = std::array<int, 3>;
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
  };
  // Each component is value * 1000 / 255 with the fraction dropped: cb is 203, which gives 796,
  // and 80 is 128, which gives 501 rather than 502.
  const Case cases[] = {
      {"#cba6f7", Rgb{796, 650, 968}},
      {"#89b4fa", Rgb{537, 705, 980}},
      {"#ffffff", Rgb{1000, 1000, 1000}},
      {"#808080", Rgb{501, 501, 501}},
      {"#000000", Rgb{0, 0, 0}},
      {"#CBA6F7", Rgb{796, 650, 968}},
      {"##cba6f7", Rgb{796, 650, 968}},
      {"cba6f7", std::nullopt},  // a hex value starts with '#'
      {"#fff", std::nullopt},
      {"#cba6f", std::nullopt},
      {"#cba6f70", std::nullopt},
      {"#zzzzzz", std::nullopt},
      {"#cba6f7 ", std::nullopt},
      {"# cba6f7", std::nullopt},
      {"#+12345", std::nullopt},
      {"#-12345", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new terminal for each case, so the first custom color is 16 again and the record holds
    // only this case.
    FakeTerminal terminal;
    const view::ColorMap map = view::color_map(colors_object({{"fg", c.text}}), terminal, nullptr);
    if (c.rgb) {
      EXPECT_EQ(terminal.defined, (std::vector<FakeTerminal::Definition>{{16, *c.rgb}})) << c.text;
      EXPECT_EQ(terminal.color_of(map, Role::normal), 16) << c.text;
    } else {
      EXPECT_TRUE(terminal.defined.empty()) << c.text;
      EXPECT_EQ(terminal.color_of(map, Role::normal), -1) << c.text;
    }
  }
}

// Every name in any letter case is its color; anything else that is not a usable hex value
// is the terminal's own color. Neither defines a color, so the next hex value still takes 16.
TEST(ColorMap, NamesAndUnusableValuesDefineNothing) {
  const auto upper = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  // The background is a probe. It is resolved after "fg", so it gets 16 only if "fg" took no
  // number; had "fg" defined a color, the background would be 17 and there would be two
  // definitions.
  const auto fg_then_hex_bg = [](const Value& fg, int expected, const std::string& what) {
    FakeTerminal terminal;
    const view::ColorMap map =
        view::color_map(colors_object({{"fg", fg}, {"bg", "#000000"}}), terminal, nullptr);
    EXPECT_EQ(terminal.color_of(map, Role::normal), expected) << what;
    EXPECT_EQ(terminal.pair_of(map, Role::normal).background, 16) << what;
    EXPECT_EQ(terminal.defined.size(), 1u) << what;
  };
  // Goes through the real table, so a name added there is tested without a change here. Each name
  // is tried in three spellings, such as "blue", "Blue" and "BLUE".
  for (const auto& [name, number] : view::NAMED_COLORS) {
    const std::string lower(name);
    std::string capitalised = lower;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    for (const std::string& spelling : {lower, capitalised, upper(name)}) {
      fg_then_hex_bg(Value(spelling), number, spelling);
    }
  }
  // Spaces around a name are not trimmed, and values of other JSON types are treated like unknown
  // names rather than as errors.
  const Value unusable[] = {
      "grey",
      " red",
      "red ",
      "",
      nullptr,
      Value(store::json::Number::from_integer(42)),
      true,
      store::json::Array{Value("red")},
      store::json::Object{},
      "#fff",
      "#cba6f",
      "#zzzzzz",
      "#",
  };
  // The values differ in type, so they are written as JSON to name the failing one.
  for (const Value& value : unusable) fg_then_hex_bg(value, -1, store::json::write(value));

  FakeTerminal terminal;  // a missing key
  const view::ColorMap map = view::color_map({}, terminal, nullptr);
  EXPECT_EQ(terminal.color_of(map, Role::normal), -1);
  EXPECT_TRUE(terminal.defined.empty());
}

// The first two values are the same color in different spellings, yet each is defined separately:
// equal colors are not merged.
TEST(ColorMap, HexValuesBecomeCustomColorsInOrder) {
  FakeTerminal terminal;
  const view::ColorMap map = view::color_map(
      colors_object({{"fg", "#CBA6F7"}, {"bg", "##cba6f7"}, {"highlight", "#89b4fa"}}), terminal,
      nullptr);
  EXPECT_EQ(terminal.color_of(map, Role::normal), 16);
  // The same color again gets a number of its own.
  EXPECT_EQ(terminal.pair_of(map, Role::normal).background, 17);
  EXPECT_EQ(terminal.color_of(map, Role::highlight), 18);
  EXPECT_EQ(terminal.defined, (std::vector<FakeTerminal::Definition>{
                                  {16, {796, 650, 968}},
                                  {17, {796, 650, 968}},
                                  {18, {537, 705, 980}},
                              }));
}

// Only the first request is refused. "fg" falls back to the terminal's own color, and 16 is still
// there for "bg", so "highlight" gets 17 and not 18.
TEST(ColorMap, RefusedDefinitionLeavesTheNumberFree) {
  FakeTerminal terminal;
  terminal.refusals = 1;
  const view::ColorMap map = view::color_map(
      colors_object({{"fg", "#808080"}, {"bg", "#808080"}, {"highlight", "#808080"}}), terminal,
      nullptr);
  EXPECT_EQ(terminal.color_of(map, Role::normal), -1);
  EXPECT_EQ(terminal.pair_of(map, Role::normal).background, 16);
  EXPECT_EQ(terminal.color_of(map, Role::highlight), 17);
}

TEST(ColorMap, TerminalThatCannotRedefineOrHasTooFewColors) {
  // The named color shows that only hex values depend on redefining: cyan stays 6 on the fixed
  // terminal.
  const store::json::Object colors = colors_object({{"fg", "#808080"}, {"highlight", "cyan"}});
  FakeTerminal fixed;
  fixed.changeable = false;
  const view::ColorMap on_fixed = view::color_map(colors, fixed, nullptr);
  EXPECT_EQ(fixed.color_of(on_fixed, Role::normal), -1);
  EXPECT_EQ(fixed.color_of(on_fixed, Role::highlight), 6);

  FakeTerminal sixteen;
  // The colors are 0 to 15, so the first custom number, 16, is already out of range and both hex
  // values fall back to -1.
  sixteen.colors = 16;
  const view::ColorMap on_sixteen =
      view::color_map(colors_object({{"fg", "#808080"}, {"bg", "#808080"}}), sixteen, nullptr);
  EXPECT_EQ(sixteen.color_of(on_sixteen, Role::normal), -1);
  EXPECT_EQ(sixteen.pair_of(on_sixteen, Role::normal).background, -1);
  EXPECT_TRUE(fixed.defined.empty());
  EXPECT_TRUE(sixteen.defined.empty());
}

// Roles are resolved "fg", "bg", "highlight", "group", then "added" and "removed", so hex
// values take custom colors in that order; no other key ("border" among them) is read.
TEST(ColorMap, OrderDefaultsAndUnreadKeys) {
  // Read from the real defaults, so a change to the default colors must be matched by the expected
  // values below.
  const store::json::Object& defaults =
      store::DEFAULT_SETTINGS.as_object().find("colors")->as_object();
  struct Colors {
    int fg, bg, highlight, group, added, removed;
    bool operator==(const Colors&) const = default;
  };
  struct Case {
    const char* what;
    store::json::Object colors;
    bool changeable;
    Colors expected;
    // Each hex value in the first case has its own blue, so this list shows which keys were read
    // and when. Blue 1 to 4 scale to 3, 7, 11 and 15; "border" with 5 would add 19.
    std::vector<int> blues_defined;  // the blue component of each definition, in order
  };
  // A missing "added" or "removed" falls back to green 2 or red 1, but one that is present and
  // unusable becomes -1, the terminal's own color. The other four keys give -1 in both cases.
  const Case cases[] = {
      {"every role hex, keys out of order",
       colors_object({{"group", "#000004"},
                      {"border", "#000005"},
                      {"highlight", "#000003"},
                      {"bg", "#000002"},
                      {"fg", "#000001"},
                      {"extra", "#000006"}}),
       true,
       {16, 17, 18, 19, 2, 1},
       {3, 7, 11, 15}},
      {"only group hex, the rest missing",
       colors_object({{"group", "#89b4fa"}}),
       true,
       {-1, -1, -1, 16, 2, 1},
       {980}},
      {"the default settings", defaults, true, {-1, -1, 16, 17, 2, 1}, {968, 980}},
      {"the defaults where colors cannot change", defaults, false, {-1, -1, -1, -1, 2, 1}, {}},
      {"added and removed named",
       colors_object({{"group", "#89b4fa"}, {"added", "Cyan"}, {"removed", "#ff0000"}}),
       true,
       {-1, -1, -1, 16, 6, 17},
       {980, 0}},
      {"added and removed unusable",
       colors_object({{"added", "grey"}, {"removed", nullptr}}),
       true,
       {-1, -1, -1, -1, -1, -1},
       {}},
  };
  for (const Case& c : cases) {
    FakeTerminal terminal;
    terminal.changeable = c.changeable;
    const view::ColorMap map = view::color_map(c.colors, terminal, nullptr);
    // The order follows the fields of Colors. The background is taken from the normal role's pair.
    const Colors got{
        terminal.color_of(map, Role::normal),    terminal.pair_of(map, Role::normal).background,
        terminal.color_of(map, Role::highlight), terminal.color_of(map, Role::group),
        terminal.color_of(map, Role::added),     terminal.color_of(map, Role::removed)};
    EXPECT_EQ(got, c.expected) << c.what;
    std::vector<int> blues;
    for (const FakeTerminal::Definition& d : terminal.defined) blues.push_back(d.rgb[2]);
    EXPECT_EQ(blues, c.blues_defined) << c.what;
  }
}

// Each role draws with the pair that carries its own color on the background: pairs 1..6
// are defined in order, and a pair wired to the wrong role shows.
TEST(ColorMap, EachRoleGetsItsColorOnTheBackground) {
  // The six colors differ from each other and from red, 1, which the error role has without a
  // setting, so two swapped roles cannot go unnoticed.
  FakeTerminal terminal;
  const view::ColorMap map = view::color_map(colors_object({{"fg", "blue"},
                                                            {"bg", "white"},
                                                            {"highlight", "yellow"},
                                                            {"group", "magenta"},
                                                            {"added", "cyan"},
                                                            {"removed", "black"}}),
                                             terminal, nullptr);
  // Seven roles share six pairs, because failing uses the error pair.
  ASSERT_EQ(terminal.pairs.size(), 6u);
  for (std::size_t i = 0; i < terminal.pairs.size(); ++i) {
    EXPECT_EQ(terminal.pairs[i].number, static_cast<int>(i + 1));
  }
  const std::pair<Role, int> wanted[] = {
      {Role::normal, 4}, {Role::highlight, 3}, {Role::group, 5},   {Role::error, 1},
      {Role::added, 6},  {Role::removed, 0},   {Role::failing, 1},
  };
  for (const auto& [role, color] : wanted) {
    EXPECT_EQ(terminal.color_of(map, role), color) << "role " << static_cast<int>(role);
    EXPECT_EQ(terminal.pair_of(map, role).background, 7) << "role " << static_cast<int>(role);
  }
}

// The map has all seven roles with or without color, so drawing code can look up any of them with
// at().
TEST(ColorMap, AlwaysHoldsEveryRole) {
  // Without color, roles stand out by reverse or bold alone; the others are plain.
  const view::ColorMap colorless{
      {Role::normal, 0}, {Role::highlight, REVERSE}, {Role::group, BOLD},   {Role::error, 0},
      {Role::added, 0},  {Role::removed, 0},         {Role::failing, BOLD},
  };
  FakeTerminal without;
  without.colored = false;
  EXPECT_EQ(view::color_map({}, without, nullptr), colorless);
  EXPECT_TRUE(without.pairs.empty());

  FakeTerminal with;
  // Each value is the pair number shifted by 12 plus the style: group is pair 3 in bold, 0x3200,
  // and failing is the error pair 4 in bold, 0x4200.
  EXPECT_EQ(view::color_map({}, with, nullptr), (view::ColorMap{
                                                    {Role::normal, 0x1000},
                                                    {Role::highlight, 0x2100},
                                                    {Role::group, 0x3200},
                                                    {Role::error, 0x4000},
                                                    {Role::added, 0x5000},
                                                    {Role::removed, 0x6000},
                                                    {Role::failing, 0x4200},
                                                }));

  // The role stays in the map with attribute 0. It is read from the map directly, since pair_of
  // would find no pair to return.
  FakeTerminal refusing;  // a pair the terminal refused
  refusing.refused_pairs = {1};
  EXPECT_EQ(view::color_map({}, refusing, nullptr).at(Role::normal), 0u);
}

// Color is given up either because the terminal has none or because of the third argument, and
// both must have the same effect.
TEST(ColorMap, NoColorAndColorlessTerminals) {
  struct Case {
    bool colored;
    const char* no_color;
    bool pairs_defined;
  };
  const Case cases[] = {
      {true, nullptr, true},
      {true, "", true},
      {true, "1", false},
      {false, nullptr, false},
  };
  for (const Case& c : cases) {
    FakeTerminal terminal;
    terminal.colored = c.colored;
    const view::ColorMap map =
        view::color_map(colors_object({{"fg", "#808080"}}), terminal, c.no_color);
    EXPECT_EQ(!terminal.pairs.empty(), c.pairs_defined) << (c.no_color ? c.no_color : "null");
    EXPECT_EQ(!terminal.defined.empty(), c.pairs_defined) << (c.no_color ? c.no_color : "null");
    // With color, highlight also carries its pair number, 0x2100, so it equals plain REVERSE only
    // in the colorless map.
    EXPECT_EQ(map.at(Role::highlight) == REVERSE, !c.pairs_defined);
  }
}

}  // namespace
