// The wrapping layer of ICU: bidirectional levels and scripts.
#include "text/itemize.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tarn::render {

namespace {

// One decoded character; assignLevels fills the level, resolveScripts settles the script and
// itemize picks the face.
struct CodePoint {
  std::size_t offset; // byte offset in the text
  char32_t c;
  UScriptCode script;
  int level = 0;
  TypefaceRef face;
};

// A mark shaped in another face than its base could not be positioned on it, so "e" followed by
// U+0301 must share one face.
bool staysWithPrevious(char32_t c) {
  if (c == 0x200C || c == 0x200D) return true;                                     // joiners
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true; // selectors
  const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// U8_NEXT moves i past at least one byte, even for malformed input, so the loop ends; offsets stay
// byte offsets into the original text.
std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD; // malformed bytes shape as the replacement character
    UErrorCode error = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &error);
    if (U_FAILURE(error)) script = USCRIPT_COMMON;
    out.push_back({static_cast<std::size_t>(at), static_cast<char32_t>(c), script, 0, nullptr});
  }
  return out;
}

// ICU works on UTF-16, so the text is rebuilt in units and first[k] records where code point k
// begins. For "a", an emoji outside the BMP and "b", the units number four and first is 0, 1, 3.
// If ICU fails, the levels stay 0, left to right.
void assignLevels(std::vector<CodePoint>& cps) {
  std::vector<UChar> units;
  std::vector<std::int32_t> first(cps.size());
  for (std::size_t k = 0; k < cps.size(); ++k) {
    first[k] = static_cast<std::int32_t>(units.size());
    const UChar32 c = static_cast<UChar32>(cps[k].c);
    if (U16_LENGTH(c) == 1) {
      units.push_back(static_cast<UChar>(c));
    } else {
      units.push_back(U16_LEAD(c));
      units.push_back(U16_TRAIL(c));
    }
  }
  UErrorCode error = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<std::int32_t>(units.size()), 0, &error);
  if (U_FAILURE(error) || !bidi) return;
  ubidi_setPara(bidi, units.data(), static_cast<std::int32_t>(units.size()), UBIDI_LTR, nullptr,
                &error);
  // The level array belongs to bidi and must be read before ubidi_close.
  const UBiDiLevel* levels = U_SUCCESS(error) ? ubidi_getLevels(bidi, &error) : nullptr;
  if (levels && U_SUCCESS(error))
    for (std::size_t k = 0; k < cps.size(); ++k)
      cps[k].level = levels[first[k]];
  ubidi_close(bidi);
}

// Common and inherited characters (spaces, digits, punctuation, marks) take
// the script of the text around them.
void resolveScripts(std::vector<CodePoint>& cps) {
  // The forward pass hands each neutral character the script before it. Leading neutrals have none
  // yet, so the backward pass gives them the script that follows: "(" before Hebrew becomes
  // Hebrew. Text with no real script stays common.
  auto isReal = [](UScriptCode s) { return s != USCRIPT_COMMON && s != USCRIPT_INHERITED; };
  UScriptCode last = USCRIPT_COMMON;
  for (CodePoint& cp : cps) {
    if (isReal(cp.script))
      last = cp.script;
    else
      cp.script = last;
  }
  UScriptCode next = USCRIPT_COMMON;
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) {
    if (isReal(it->script))
      next = it->script;
    else
      it->script = next;
  }
}

} // namespace

// The items come in text order and cover the text without gaps. Empty text or a missing primary
// face gives none.
std::vector<TextItem> itemize(std::string_view text, const TypefaceRef& primary,
                              const std::function<TypefaceRef(char32_t)>& fallback) {
  std::vector<TextItem> items;
  if (text.empty() || !primary) return items;
  std::vector<CodePoint> cps = decode(text);
  assignLevels(cps);
  resolveScripts(cps);
  for (std::size_t k = 0; k < cps.size(); ++k) {
    CodePoint& cp = cps[k];
    if (k > 0 && staysWithPrevious(cp.c)) {
      // Copied from the previous character, whose face is already settled because the loop runs
      // forward.
      cp.face = cps[k - 1].face;
    } else if (primary->glyphFor(cp.c) != 0 || cp.c < 0x20 || !fallback) {
      cp.face = primary;
    } else {
      TypefaceRef other = fallback(cp.c);
      cp.face = other ? other : primary;
    }
  }
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const CodePoint& cp = cps[k];
    const bool rtl = (cp.level & 1) != 0;
    // Only the parity of the level is compared, as that is the direction. A non-empty list implies
    // k > 0, so cps[k - 1] exists.
    if (!items.empty() && items.back().face == cp.face && items.back().rightToLeft == rtl &&
        cps[k - 1].script == cp.script) {
      // Ends at the next character's offset, which keeps multi-byte sequences whole.
      items.back().end = k + 1 < cps.size() ? cps[k + 1].offset : text.size();
      continue;
    }
    TextItem item;
    item.begin = cp.offset;
    item.end = k + 1 < cps.size() ? cps[k + 1].offset : text.size();
    item.face = cp.face;
    item.rightToLeft = rtl;
    if (cp.script != USCRIPT_COMMON && cp.script != USCRIPT_INHERITED)
      if (const char* code = uscript_getShortName(cp.script)) item.script = code;
    items.push_back(std::move(item));
  }
  return items;
}

} // namespace tarn::render
