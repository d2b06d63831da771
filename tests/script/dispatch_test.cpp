/*
 * Checks the script command layer at two levels: dispatch(), which takes a command name and JSON
 * argument text and returns JSON text, and the detail readers, which turn single JSON values into
 * ids, numbers, times, colours, eases and property values. The tests that dispatch commands each
 * build their own Fixture, so logged text and permissions don't carry over between them. The
 * reader tests need no document and pass JSON values straight in. Refusals are mostly compared by
 * their full message, so rewording an error in the script layer means changing the expected text
 * here.
 */
#include "fixture.h"
#include "script/command.h"
#include "script/readers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::script::testing {
namespace {

// Only Error is caught. An exception of another type that leaves dispatch() goes on to the test
// framework and fails the test, which is how a library exception that wasn't converted would show
// up.
std::string dispatchError(Api& api, const std::string& command, const std::string& args) {
  try {
    dispatch(api, command, args);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Dispatch, ProtocolErrors) {
  Fixture f;
  // The rows fix the order of the checks: the name is looked up before the arguments are parsed,
  // so "no.such" with "{" reports the name. Then come the syntax, the object type and last the
  // command's own fields. Empty text passes the first three, so app.log gets as far as missing
  // 'text'.
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"no.such", "{", "unknown command no.such"},
      {"no.such", "", "unknown command no.such"},
      {"app.log", "{", "the arguments of app.log aren't valid JSON"},
      {"app.log", "{} x", "the arguments of app.log aren't valid JSON"},
      {"app.log", "{/*c*/}", "the arguments of app.log aren't valid JSON"},
      {"app.log", "null", "the arguments of app.log must be an object"},
      {"app.log", "[]", "the arguments of app.log must be an object"},
      {"app.log", "5", "the arguments of app.log must be an object"},
      {"app.log", "", "'text' must be text"},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatchError(f.api, c.command, c.args), c.error) << c.command << " " << c.args;
}

TEST(Dispatch, EmptyArgumentsReadAsAnObjectAndRepliesAreCompactAndSorted) {
  Fixture f;
  EXPECT_EQ(dispatch(f.api, "app.info", ""), R"({"projectPath":"/projects/a.tarn","version":"1.0.6"})");
  EXPECT_EQ(dispatch(f.api, "app.log", R"({"text":"é"})"), "null");
  EXPECT_EQ(f.host.logged.back(), "é");
  // The 15 characters are the brace, the quoted key, the colon and the first letter of false, so
  // this checks which key sorts first without fixing the rest of the reply.
  EXPECT_EQ(dispatch(f.api, "layer.info", R"({"comp":1,"layer":3})").substr(0, 15), R"({"adjustment":f)");
}

TEST(Dispatch, JsonLibraryErrorsNameTheCommand) {
  Fixture f;
  std::string e = dispatchError(f.api, "comp.setSelection", "{}");
  // rfind with position 0 can match only at the start, so this is a prefix test; the wording after
  // it belongs to the JSON library.
  EXPECT_EQ(e.rfind("comp.setSelection: [json.exception.", 0), 0u) << e;
  // A reply holding invalid UTF-8 fails while it is written.
  TempDir dir;
  std::string file = (dir.path / "bad.txt").string();
  FILE* out = fopen(file.c_str(), "wb");
  fputs("\xff\xfe", out);
  // The two bytes may sit in the stream's buffer until it is closed, so this has to come before
  // file.read.
  fclose(out);
  f.api.filesAllowed = true;
  e = dispatchError(f.api, "file.read", json{{"path", file}}.dump());
  EXPECT_EQ(e.rfind("file.read: [json.exception.", 0), 0u) << e;
}

TEST(Dispatch, TableHoldsTheFirstGroupOnly) {
  const auto& t = detail::table();
  for (const char* name : {"app.info", "undo.undo", "project.item", "comp.setSelectedKeys", "layer.split",
                           "prop.setKeys", "file.exists"})
    EXPECT_TRUE(t.count(name)) << name;
  EXPECT_FALSE(t.count("effect.create"));
  EXPECT_FALSE(t.count("modifier.list"));
}

TEST(Readers, Ids) {
  // Fractions are dropped, 3.9 to 3, but the sign counts before that: -0.5 is refused, not read as
  // 0. Numbers too large for an id, NaN and infinity are refused as well.
  struct Case {
    json value;
    core::ObjectId id; // -1: refused
  } cases[] = {
      {3.9, 3},       {3, 3},          {json(std::uint64_t{7}), 7}, {0, 0}, {-1, -1}, {-0.5, -1},
      {1e30, -1},     {"3", -1},       {nullptr, -1},               {true, -1},
      {json(std::numeric_limits<std::uint64_t>::max()), -1},
      {json(std::numeric_limits<double>::quiet_NaN()), -1},
      {json(std::numeric_limits<double>::infinity()), -1},
  };
  for (const Case& c : cases) {
    json args{{"id", c.value}};
    if (c.id < 0) {
      EXPECT_THROW(
          {
            try {
              detail::idArg(args, "id");
            } catch (const Error& e) {
              EXPECT_STREQ(e.what(), "'id' must be an id");
              // Passes the exception on to EXPECT_THROW, which would otherwise see none and fail.
              throw;
            }
          },
          Error)
          << c.value.dump();
    } else {
      EXPECT_EQ(detail::idArg(args, "id"), c.id) << c.value.dump();
    }
  }
  // A missing id and a null one both give 0, the same result as an explicit 0.
  EXPECT_EQ(detail::optionalIdArg(json::object(), "id"), 0);
  EXPECT_EQ(detail::optionalIdArg(json{{"id", nullptr}}, "id"), 0);
}

TEST(Readers, ScalarsAndTheirTexts) {
  json args{{"b", 1}, {"t", nullptr}, {"n", "x"}, {"big", 1e12}};
  auto message = [](auto fn) -> std::string {
    try {
      fn();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message([&] { detail::boolArg(args, "b"); }), "'b' must be true or false");
  EXPECT_EQ(message([&] { detail::textArg(args, "t"); }), "'t' must be text");
  // The fallback stands in for a missing key only; a null is present and still refused. timeArgOr
  // differs: null gives its fallback, which is already in ticks and isn't scaled.
  EXPECT_EQ(message([&] { detail::textArgOr(args, "t", "x"); }), "'t' must be text");
  EXPECT_EQ(detail::textArgOr(args, "missing", "x"), "x");
  EXPECT_EQ(message([&] { detail::numberArg(args, "n"); }), "'n' must be a number");
  EXPECT_EQ(message([&] { detail::numberArgOr(args, "t", 1); }), "'t' must be a number");
  EXPECT_EQ(detail::numberArgOr(args, "missing", 2.5), 2.5);
  EXPECT_EQ(message([&] { detail::timeArgOr(args, "big", 0); }), "'big' is out of range");
  EXPECT_EQ(detail::timeArgOr(args, "t", 42), 42);
  EXPECT_EQ(detail::timeArgOr(json{{"x", 1.5}}, "x", 0), core::kTicksPerSecond * 3 / 2);
  // Half a tick before zero lands on tick -1; cutting the fraction off would give 0.
  EXPECT_EQ(detail::secondsToTime(-0.5 / core::kTicksPerSecond), -1);
  EXPECT_FALSE(detail::truncatedInt32(1e10));
  // 1e20 doesn't fit 64 bits either, so the range has to be checked on the double, before any
  // integer conversion.
  EXPECT_FALSE(detail::truncatedInt32(1e20));
  EXPECT_FALSE(detail::truncatedInt32(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(detail::truncatedInt32(-1.9), -1);
}

TEST(Readers, Colours) {
  // Each pair of hex digits is divided by 255, so 80 gives 128 / 255; without a fourth pair alpha
  // is 1.
  EXPECT_EQ(detail::colorFromJson("#FF8000"), (core::Color{1, 128 / 255.0, 0, 1}));
  EXPECT_EQ(detail::colorFromJson("#ff800080"), (core::Color{1, 128 / 255.0, 0, 128 / 255.0}));
  EXPECT_EQ(detail::colorFromJson(json::array({1, 0.5, 0})), (core::Color{1, 0.5, 0, 1}));
  // Array channels aren't clamped: 2 stays 2.
  EXPECT_EQ(detail::colorFromJson(json::array({2, 0, 0})), (core::Color{2, 0, 0, 1}));
  for (json bad : {json("#ff80"), json("ff8000"), json("#gg8000"), json::array({1, 0.5}), json::array({1, "0", 0}),
                   json(nullptr)}) {
    try {
      detail::colorFromJson(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "a colour is [r, g, b(, a)] (0..1) or \"#rrggbb\"");
    }
  }
}

TEST(Readers, EaseInterpolationAndNames) {
  // Only the first number is held to 0..1: 1.5 becomes 1 and -0.2 becomes 0, while the second
  // stays 2.
  EXPECT_EQ(detail::easeFromJson(json::array({1.5, 2})), (core::EaseHandle{1, 2}));
  EXPECT_EQ(detail::easeFromJson(json::array({-0.2, 0})), (core::EaseHandle{0, 0}));
  EXPECT_THROW(detail::easeFromJson(json::array({1})), Error);
  EXPECT_EQ(detail::interpolationFromName("BEZIER"), core::Interpolation::Bezier);
  // A number that matches no interpolation is named linear instead of raising an error.
  EXPECT_EQ(detail::interpolationName(7), "linear");
  try {
    detail::interpolationFromName("smooth");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "interpolation is \"linear\", \"hold\" or \"bezier\"");
  }
  EXPECT_EQ(detail::indexOfName(lightTypeNames(), "POINT", "light type"), 2);
  try {
    detail::indexOfName(lightTypeNames(), "point light", "light type");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unknown light type \"point light\" (Directional, Spot, Point, Environment)");
  }
  // Lower-casing is ASCII only.
  EXPECT_THROW(detail::indexOfName({"Ä"}, "ä", "menu entry"), Error);
}

TEST(Readers, ValuesByKind) {
  std::vector<std::string> menu{"A", "B", "C"};
  EXPECT_EQ(detail::valueFromJson("b", core::ValueKind::Enum, menu), core::Value(std::int64_t{1}));
  EXPECT_EQ(detail::valueFromJson(2, core::ValueKind::Enum, menu), core::Value(std::int64_t{2}));
  // With an empty menu there is no range to check against, so 99 passes; with three entries 3 is
  // already refused.
  EXPECT_EQ(detail::valueFromJson(99, core::ValueKind::Enum, {}), core::Value(std::int64_t{99}));
  struct Bad {
    json value;
    core::ValueKind kind;
    const char* error;
  } bad[] = {
      {3, core::ValueKind::Enum, "menu entry 3 doesn't exist (0..2)"},
      {-1, core::ValueKind::Enum, "menu entry -1 doesn't exist (0..2)"},
      {1.0, core::ValueKind::Enum, "this property takes a menu entry (its name or number)"},
      {"x", core::ValueKind::Float, "this property takes a number"},
      {json::array({1}), core::ValueKind::Vec2, "this property takes a point [x, y]"},
      {1, core::ValueKind::Bool, "this property takes true or false"},
      {1, core::ValueKind::String, "this property takes text"},
      {json{{"v", json::array({json::array({1, 2})})}}, core::ValueKind::Path,
       "this property takes a path {closed, v: [[x, y, inX, inY, outX, outY], …]}"},
  };
  for (const Bad& b : bad) {
    try {
      detail::valueFromJson(b.value, b.kind, menu);
      ADD_FAILURE() << b.value.dump();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), b.error);
    }
  }
  // A point has six numbers and may carry a seventh, which must survive the round trip. The
  // library compares integers and doubles by value, so whole numbers written back as doubles still
  // match.
  json path{{"closed", true}, {"v", json::array({json::array({1, 2, 3, 4, 5, 6}), json::array({0, 0, 0, 0, 0, 0, 7})})}};
  core::Value v = detail::valueFromJson(path, core::ValueKind::Path, {});
  EXPECT_EQ(detail::valueToJson(v), path);
  EXPECT_EQ(detail::valueToJson(core::Color{1, 0, 0, 1}), json::array({1.0, 0.0, 0.0, 1.0}));
}

} // namespace
} // namespace tarn::script::testing
