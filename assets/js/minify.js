// The package writer's minifier: joins a script's tokens again without the
// comments and white space between them. Runs after acorn.js in a context of
// its own; __minify(text) returns the new text or throws.
(function (global) {
  "use strict";
  var options = { ecmaVersion: "latest", allowHashBang: true };

  function isWordChar(code) {
    return (code >= 65 && code <= 90) || (code >= 97 && code <= 122) ||
      (code >= 48 && code <= 57) || code === 95 || code === 36 || code === 92 ||
      // Letters outside ASCII (and escapes written with them) are word
      // characters too: two such tokens must never fuse into one name.
      code >= 0x80;
  }

  function isDigit(code) {
    return code >= 48 && code <= 57;
  }

  function hasLineBreak(gap) {
    return /[\n\r\u2028\u2029]/.test(gap);
  }

  // Whether two tokens written side by side would read as other tokens.
  function runTogether(previous, next) {
    var a = previous.charCodeAt(previous.length - 1);
    var b = next.charCodeAt(0);
    if (isWordChar(a) && isWordChar(b)) return true;
    if (a === b && (a === 43 || a === 45 || a === 47)) return true; // ++ -- //
    if (isDigit(a) && b === 46) return true; // 1 .toString()
    // "<!--" and "-->" begin comments in scripts.
    if (a === 60 && b === 33) return true;
    if (a === 45 && b === 62) return true;
    return false;
  }

  global.__minify = function (text) {
    text = String(text);
    // A script that does not parse is left alone: joining its tokens could
    // make it parse as something else.
    acorn.parse(text, options);
    var tokens = acorn.tokenizer(text, options);
    var out = [];
    var previousEnd = -1;
    var previousText = "";
    for (;;) {
      var token = tokens.getToken();
      if (token.type === acorn.tokTypes.eof) break;
      var source = text.slice(token.start, token.end);
      if (previousEnd >= 0) {
        var gap = text.slice(previousEnd, token.start);
        if (hasLineBreak(gap)) out.push("\n");
        else if (gap.length > 0 && source.length > 0 && previousText.length > 0 &&
                 runTogether(previousText, source)) out.push(" ");
      }
      out.push(source);
      previousEnd = token.end;
      if (source.length > 0) previousText = source;
    }
    var joined = out.join("");
    acorn.parse(joined, options);
    return joined;
  };
})(this);
