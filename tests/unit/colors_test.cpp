#include "view/colors.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/config.h"

namespace {

using store::json::Value;

// A terminal that keeps every color definition it is asked for and refuses numbers at or
// above `colors`, and the first `refusals` definitions.
struct FakeTerminal : view::ColorTerminal {
  struct Definition {
    int number;
    std::array<int, 3> rgb;
    bool operator==(const Definition&) const = default;
  };

  bool changeable = true;
  int colors = 256;
  int refusals = 0;
  std::vector<Definition> defined;

  bool can_change_color() override { return changeable; }
  bool define_color(int number, int red, int green, int blue) override {
    if (refusals > 0) {
      --refusals;
      return false;
    }
    if (number >= colors) return false;
    defined.push_back({number, {red, green, blue}});
    return true;
  }
};

store::json::Object colors_object(std::initializer_list<std::pair<const char*, Value>> members) {
  store::json::Object object;
  for (const auto& [name, value] : members) object.set(name, value);
  return object;
}

TEST(HexToCurses, ScalesSixHexDigits) {
  using Rgb = std::array<int, 3>;
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
  };
  const Case cases[] = {
      {"#cba6f7", Rgb{796, 650, 968}},
      {"#89b4fa", Rgb{537, 705, 980}},
      {"#ffffff", Rgb{1000, 1000, 1000}},
      {"#808080", Rgb{501, 501, 501}},
      {"#000000", Rgb{0, 0, 0}},
      {"#CBA6F7", Rgb{796, 650, 968}},
      {"##cba6f7", Rgb{796, 650, 968}},
      {"cba6f7", Rgb{796, 650, 968}},
      {"#fff", std::nullopt},
      {"#cba6f", std::nullopt},
      {"#cba6f70", std::nullopt},
      {"#zzzzzz", std::nullopt},
      {"#cba6f7 ", std::nullopt},
      {"# cba6f7", std::nullopt},
      {"#+12345", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(view::hex_to_curses(c.text), c.rgb) << c.text;
}

// Every name in any letter case is its color; anything else that is not a usable hex value
// is the terminal's own color. Neither defines a color.
TEST(ColorResolver, NamesAndUnusableValuesDefineNothing) {
  FakeTerminal terminal;
  view::ColorResolver resolver(terminal);
  const auto upper = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  for (const auto& [name, number] : view::NAMED_COLORS) {
    const std::string lower(name);
    std::string capitalised = lower;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    for (const std::string& spelling : {lower, capitalised, upper(name)}) {
      const Value value(spelling);
      EXPECT_EQ(resolver.resolve(&value), number) << spelling;
    }
  }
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
  for (const Value& value : unusable) {
    EXPECT_EQ(resolver.resolve(&value), -1) << store::json::write(value);
  }
  EXPECT_EQ(resolver.resolve(nullptr), -1);  // a missing key
  EXPECT_TRUE(terminal.defined.empty());
  EXPECT_EQ(resolver.next_custom(), 16);
}

TEST(ColorResolver, HexValuesBecomeCustomColorsInOrder) {
  FakeTerminal terminal;
  view::ColorResolver resolver(terminal);
  const Value upper("#CBA6F7");
  const Value doubled("##cba6f7");
  const Value other("#89b4fa");
  EXPECT_EQ(resolver.resolve(&upper), 16);
  EXPECT_EQ(resolver.resolve(&doubled), 17);  // the same color again gets a number of its own
  EXPECT_EQ(resolver.resolve(&other), 18);
  EXPECT_EQ(terminal.defined, (std::vector<FakeTerminal::Definition>{
                                  {16, {796, 650, 968}},
                                  {17, {796, 650, 968}},
                                  {18, {537, 705, 980}},
                              }));
}

TEST(ColorResolver, RefusedDefinitionLeavesTheNumberFree) {
  FakeTerminal terminal;
  terminal.refusals = 1;
  view::ColorResolver resolver(terminal);
  const Value hex("#808080");
  EXPECT_EQ(resolver.resolve(&hex), -1);
  EXPECT_EQ(resolver.resolve(&hex), 16);
  EXPECT_EQ(resolver.next_custom(), 17);
}

TEST(ColorResolver, TerminalThatCannotRedefineOrHasTooFewColors) {
  const Value hex("#808080");
  FakeTerminal fixed;
  fixed.changeable = false;
  view::ColorResolver on_fixed(fixed);
  EXPECT_EQ(on_fixed.resolve(&hex), -1);
  const Value name("cyan");
  EXPECT_EQ(on_fixed.resolve(&name), 6);

  FakeTerminal sixteen;
  sixteen.colors = 16;
  view::ColorResolver on_sixteen(sixteen);
  EXPECT_EQ(on_sixteen.resolve(&hex), -1);
  EXPECT_EQ(on_sixteen.resolve(&hex), -1);
  EXPECT_EQ(on_sixteen.next_custom(), 16);
  EXPECT_TRUE(fixed.defined.empty());
  EXPECT_TRUE(sixteen.defined.empty());
}

// Roles are resolved "fg", "bg", "highlight", "group", then "added" and "removed", so hex
// values take custom colors in that order; no other key ("border" among them) is read.
TEST(ResolveRoles, OrderDefaultsAndUnreadKeys) {
  const store::json::Object& defaults =
      store::DEFAULT_SETTINGS.as_object().find("colors")->as_object();
  struct Case {
    const char* what;
    store::json::Object colors;
    bool changeable;
    view::RoleColors expected;
    std::vector<int> blues_defined;  // the blue component of each definition, in order
  };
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
    view::ColorResolver resolver(terminal);
    EXPECT_EQ(view::resolve_roles(c.colors, resolver), c.expected) << c.what;
    std::vector<int> blues;
    for (const FakeTerminal::Definition& d : terminal.defined) blues.push_back(d.rgb[2]);
    EXPECT_EQ(blues, c.blues_defined) << c.what;
  }
}

// Each role draws with the pair that carries its own color on the background: read through
// both the pairs and the map, so a pair wired to the wrong role shows.
TEST(ColorPairs, EachRoleGetsItsColorOnTheBackground) {
  view::RoleColors roles;
  roles.fg = 20;
  roles.bg = 21;
  roles.highlight = 22;
  roles.group = 23;
  roles.added = 24;
  roles.removed = 25;
  const auto pairs = view::color_pairs(roles);
  view::AttributeBits bits;
  for (std::size_t i = 0; i < view::PAIR_COUNT; ++i) bits.pairs[i] = (i + 1) << 8;
  const view::ColorMap map = view::color_map(bits);
  const std::pair<view::Role, int> wanted[] = {
      {view::Role::normal, roles.fg},   {view::Role::highlight, roles.highlight},
      {view::Role::group, roles.group}, {view::Role::error, view::COLOR_NUMBER_RED},
      {view::Role::added, roles.added}, {view::Role::removed, roles.removed},
  };
  for (const auto& [role, color] : wanted) {
    const unsigned pair_number = (map.at(role) >> 8) & 0xff;
    ASSERT_GE(pair_number, 1u) << "role " << static_cast<int>(role);
    ASSERT_LE(pair_number, view::PAIR_COUNT) << "role " << static_cast<int>(role);
    const view::ColorPair& pair = pairs[pair_number - 1];
    EXPECT_EQ(pair.number, static_cast<int>(pair_number)) << "role " << static_cast<int>(role);
    EXPECT_EQ(pair.foreground, color) << "role " << static_cast<int>(role);
    EXPECT_EQ(pair.background, roles.bg) << "role " << static_cast<int>(role);
  }
}

TEST(ColorMap, AlwaysHoldsEveryRole) {
  view::AttributeBits bits;
  bits.reverse = 0x100;
  bits.bold = 0x200;
  using view::Role;
  EXPECT_EQ(view::color_map(bits), (view::ColorMap{
                                       {Role::normal, 0},
                                       {Role::highlight, 0x100},
                                       {Role::group, 0x200},
                                       {Role::error, 0},
                                       {Role::added, 0},
                                       {Role::removed, 0},
                                       {Role::failing, 0x200},
                                   }));
  bits.pairs = {0x1000u, 0x2000u, 0x3000u, 0x4000u, 0x5000u, 0x6000u};
  EXPECT_EQ(view::color_map(bits), (view::ColorMap{
                                       {Role::normal, 0x1000},
                                       {Role::highlight, 0x2100},
                                       {Role::group, 0x3200},
                                       {Role::error, 0x4000},
                                       {Role::added, 0x5000},
                                       {Role::removed, 0x6000},
                                       {Role::failing, 0x4200},
                                   }));
  bits.pairs[0].reset();  // a pair the terminal refused
  EXPECT_EQ(view::color_map(bits).at(Role::normal), 0u);
}

TEST(ColorMap, NoColorAndColorlessTerminals) {
  EXPECT_TRUE(view::colors_wanted(true, nullptr));
  EXPECT_TRUE(view::colors_wanted(true, ""));
  EXPECT_FALSE(view::colors_wanted(true, "1"));
  EXPECT_FALSE(view::colors_wanted(false, nullptr));
}

}  // namespace
