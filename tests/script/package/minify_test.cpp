/*
 * Checks that minifying shortens a script without changing what it does. The first test compares
 * exact output, the second runs a script before and after in the JavaScript engine, and the last
 * sends files through writePackage() and readPackage() to see which of them get minified.
 */
#include "script/package/minify.h"

#include <gtest/gtest.h>

#include "script/js/context.h"
#include "script/package/reader.h"
#include "script/package/writer.h"

namespace tarn::pkg {
namespace {

TEST(Minify, JoinsTokensWithTheLeastThatKeepsTheirMeaning) {
  // A space stays where joining would make another token: "a + +b" would turn into "a++b", and "1
  // .toString()" into a number ending in a dot. A line break stays as one newline, since it may
  // end a statement. "<!--" and "-->" are kept apart because scripts can read them as comment
  // marks.
  const std::pair<std::string, std::string> cases[] = {
      {"var  a = 1 ;  // done", "var a=1;"},
      {"a + +b", "a+ +b"},
      {"a - -b; c - - d", "a- -b;c- -d"},
      {"a + -b; c - +d", "a+-b;c-+d"},
      {"x = y / /re/.source", "x=y/ /re/.source"},
      {"1 .toString(); 1.5 .toFixed()", "1 .toString();1.5 .toFixed()"},
      {"typeof/* comment */x", "typeof x"},
      {"void/**/0", "void 0"},
      {"a = 1\n\n\n  b = 2", "a=1\nb=2"},
      {"a = 1 /* one\n two */ b = 2", "a=1\nb=2"},
      {"a = 1 // end\r\nb = 2", "a=1\nb=2"},
      {"a = 1\xe2\x80\xa8"
       "b = 2",
       "a=1\nb=2"},
      {"#!/usr/bin/env node\nvar a = 1;", "var a=1;"},
      {"var s = '  /* kept */  ', t = `a ${ s } b`;", "var s='  /* kept */  ',t=`a ${s} b`;"},
      {"if (a < !--b) c()", "if(a< !--b)c()"},
      {"if (a-- > b) c()", "if(a-- >b)c()"},
      // Names that begin or end with a letter outside ASCII keep apart.
      {"var caf\xc3\xa9 = 1, x = caf\xc3\xa9 in o, y = typeof \xc3\xa9t\xc3\xa9",
       "var caf\xc3\xa9=1,x=caf\xc3\xa9 in o,y=typeof \xc3\xa9t\xc3\xa9"},
      {"\\u0061 = b", "\\u0061=b"},
      {"", ""},
      // Anything that does not parse as a script stays as it was.
      {"var = ;", "var = ;"},
      {"a ! = b", "a ! = b"},
      {"export const a = 1;", "export const a = 1;"},
      // Bytes that are not UTF-8 would come back changed.
      {"var s = '\xe9t\xe9';", "var s = '\xe9t\xe9';"},
  };
  for (const auto& [input, output] : cases)
    EXPECT_EQ(minifyScript(input), output) << input;
}

TEST(Minify, AMinifiedScriptComputesTheSameResult) {
  // The line "i" ends before "++total", so total becomes 1 and the template sees 2. The loop then
  // adds 0 and 2 but skips 1, giving 3. If the break after "i" were lost, the script would no
  // longer parse.
  const std::string script = R"JS(#!/usr/bin/env node
// Statements that lean on line breaks and on spacing.
var total = 0
var i = 0
i
++total
var re = /a+ b/g, s = "aa baa b".replace(re, 'x')   // regular expression
var naïve = 2, café = { naïve: 3 }
var inside = 'naïve' in café ? naïve + +café.naïve : 0
var t = `sum ${ total + 1 } and ${ `nested ${ i }` }`
function f(a, b) {
  return a
    - -b
}
var arrow = (x) => x
  * 2
var n = 3 .toFixed(1) + 10..toString()
label: for (var k = 0; k < 3; k++) { if (k == 1) continue label; total += k }
JSON.stringify([total, i, s, inside, t, f(5, 2), arrow(4), n])
)JS";
  std::string minified = minifyScript(script);
  EXPECT_LT(minified.size(), script.size());
  // A plain search is enough because the script has "//" only in its comments.
  EXPECT_EQ(minified.find("//"), std::string::npos);
  // Both versions run in one context, so the script declares its globals with var and function; a
  // second let or const of the same name would throw.
  js::Context cx;
  auto a = cx.evaluate(script, "original.js");
  ASSERT_TRUE(a) << cx.lastException().text;
  auto b = cx.evaluate(minified, "minified.js");
  ASSERT_TRUE(b) << cx.lastException().text << "\n" << minified;
  EXPECT_EQ(a->text(), b->text());
  EXPECT_EQ(*a->text(), "[3,0,\"xx\",5,\"sum 2 and nested 0\",7,8,\"3.010\"]");
}

TEST(Minify, OnlyScriptFilesAreMinifiedInPackages) {
  // The ending is compared with its case, and a bare ".js" has no name before it, so it does not
  // count.
  const std::pair<const char*, bool> paths[] = {
      {"main.js", true}, {"lib/a.js", true}, {"a.js", true},   {".js", false},
      {"js", false},     {"a.json", false},  {"a.mjs", false}, {"a.JS", false}};
  for (const auto& [path, script] : paths)
    EXPECT_EQ(isScriptPath(path), script) << path;

  std::map<std::string, std::string> files = {
      {"manifest.json", "{\"id\":\"a.b\"}"},
      {"main.js", "var  a = 1 ; // c\n"},
      {"data.json", "{ \"a\" : 1 }\n"},
      {".js", "var  b = 2 ;"},
  };
  std::string error;
  for (bool minify : {true, false}) {
    // With null for both middle arguments the package reads back as Unsigned.
    Package p = readPackage(writePackage(files, nullptr, nullptr, error, minify));
    ASSERT_EQ(p.status, Package::Unsigned) << p.message;
    EXPECT_EQ(p.files["main.js"], minify ? "var a=1;" : files["main.js"]);
    EXPECT_EQ(p.files["data.json"], files["data.json"]);
    EXPECT_EQ(p.files[".js"], files[".js"]);
  }
}

} // namespace
} // namespace tarn::pkg
