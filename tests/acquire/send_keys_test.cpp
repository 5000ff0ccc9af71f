/*
 * Runs ParseSendKeys over a table of items and compares the key actions it returns, its complete
 * flag and, for malformed items, the fault position. The expected lists are already expanded, with
 * repeats written out and the modifiers of enclosing groups merged into each key. A second test
 * sends plain text through EscapeSendKeys and then the parser, so the two functions must agree on
 * which characters need escaping.
 */
#include "acquire/send_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace norvex {
namespace {

constexpr uint8_t S = kShiftModifier;
constexpr uint8_t C = kCtrlModifier;
constexpr uint8_t A = kAltModifier;

KeyAction Ch(char32_t c, uint8_t modifiers = 0) {
  return KeyAction{.character = c, .modifiers = modifiers};
}
KeyAction Key(NamedKey key, uint8_t modifiers = 0) {
  return KeyAction{.named = true, .key = key, .modifiers = modifiers};
}
// Counts from kF1, so F(4) is kF1 + 3. This holds only while the function keys have consecutive
// values in NamedKey.
NamedKey F(int n) { return static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + n - 1); }

// Gives one action per UTF-16 unit, so it suits BMP text only. A surrogate pair would become two
// actions where the parser yields one char32_t, which is why the U+1F4FA rows spell out Ch.
std::vector<KeyAction> Chars(std::u16string_view text) {
  std::vector<KeyAction> keys;
  for (char16_t c : text) keys.push_back(Ch(c));
  return keys;
}

struct Case {
  std::u16string item;
  std::vector<KeyAction> keys;
  bool complete = true;
  // An index into item. An unclosed group faults at its outermost open parenthesis, so x(a(b)
  // gives 1. Modifiers left over at the end fault at the first of them, so a^% gives 1, but a ")"
  // straight after a modifier is itself the fault, so +(a+) gives 4.
  size_t fault_position = 0;
};

TEST(SendKeysTest, ItemsAndTheirKeyActions) {
  // A modifier reaches only the next key or group: ^ab is Ctrl+a, then a plain b. Nested groups
  // add up, so ^(+(a)b) puts Ctrl and Shift on a but Ctrl alone on b. An empty group uses up its
  // modifier, and a repeat count of 0 drops the key.
  const std::vector<Case> cases = {
      {u"", {}},
      {u"abc", Chars(u"abc")},
      {u"Ab1 ", {Ch('A'), Ch('b'), Ch('1'), Ch(' ')}},
      {u"^s", {Ch('s', C)}},
      {u"%{F4}", {Key(F(4), A)}},
      {u"+^%x", {Ch('x', S | C | A)}},
      {u"++a", {Ch('a', S)}},
      {u"^ab", {Ch('a', C), Ch('b')}},
      {u"~", {Key(NamedKey::kEnter)}},
      {u"^~", {Key(NamedKey::kEnter, C)}},
      {u"+(ab)c", {Ch('a', S), Ch('b', S), Ch('c')}},
      {u"^(+(a)b)", {Ch('a', C | S), Ch('b', C)}},
      {u"%(f)x", {Ch('f', A), Ch('x')}},
      {u"+()a", {Ch('a')}},
      {u"{ENTER}{TAB}{ESC}{BS}{BACKSPACE}{BKSP}{DEL}{DELETE}{INS}{INSERT}",
       {Key(NamedKey::kEnter), Key(NamedKey::kTab), Key(NamedKey::kEscape),
        Key(NamedKey::kBackspace), Key(NamedKey::kBackspace), Key(NamedKey::kBackspace),
        Key(NamedKey::kDelete), Key(NamedKey::kDelete), Key(NamedKey::kInsert),
        Key(NamedKey::kInsert)}},
      {u"{HOME}{END}{PGUP}{PGDN}{UP}{DOWN}{LEFT}{RIGHT}",
       {Key(NamedKey::kHome), Key(NamedKey::kEnd), Key(NamedKey::kPageUp), Key(NamedKey::kPageDown),
        Key(NamedKey::kUp), Key(NamedKey::kDown), Key(NamedKey::kLeft), Key(NamedKey::kRight)}},
      {u"{F1}{F9}{F10}{F16}", {Key(F(1)), Key(F(9)), Key(F(10)), Key(F(16))}},
      {u"{enter}{Tab}{f5}", {Key(NamedKey::kEnter), Key(NamedKey::kTab), Key(F(5))}},
      {u"{TAB 3}", {Key(NamedKey::kTab), Key(NamedKey::kTab), Key(NamedKey::kTab)}},
      {u"+{TAB 2}x", {Key(NamedKey::kTab, S), Key(NamedKey::kTab, S), Ch('x')}},
      {u"{LEFT 0}a", {Ch('a')}},
      {u"{+}{^}{%}{~}{(}{)}{{}{}}{[}{]}", Chars(u"+^%~(){}[]")},
      {u"^{+}", {Ch('+', C)}},
      {u"{a}{x 3}{ }", {Ch('a'), Ch('x'), Ch('x'), Ch('x'), Ch(' ')}},
      {u"{} 2}", {Ch('}'), Ch('}')}},
      {u"[x]", Chars(u"[x]")},
      {u"番組表", Chars(u"番組表")},
      {u"+(番組)", {Ch(u'番', S), Ch(u'組', S)}},
      {u"a\U0001F4FAb", {Ch('a'), Ch(U'\U0001F4FA'), Ch('b')}},
      {u"{\U0001F4FA 2}", {Ch(U'\U0001F4FA'), Ch(U'\U0001F4FA')}},
      {u"fnam", Chars(u"fnam")},
      // Malformed: what was read before the fault is kept.
      {u"ab{FOO}c", Chars(u"ab"), false, 2},
      {u"ab{TAB", Chars(u"ab"), false, 2},
      {u"{}", {}, false, 0},
      {u"a{F17}", Chars(u"a"), false, 1},
      {u"{F0}", {}, false, 0},
      {u"{F01}", {}, false, 0},
      {u"{TAB x}", {}, false, 0},
      {u"{TAB 1000}", {}, false, 0},
      {u"{TAB }", {}, false, 0},
      {u"a}b", Chars(u"a"), false, 1},
      {u"ab)", Chars(u"ab"), false, 2},
      {u"+(ab", {Ch('a', S), Ch('b', S)}, false, 1},
      {u"x(a(b)", Chars(u"xab"), false, 1},
      {u"a+", Chars(u"a"), false, 1},
      {u"a^%", Chars(u"a"), false, 1},
      {u"+(a+)", {Ch('a', S)}, false, 4},
      {std::u16string(u"a") + char16_t{0xD83D} + u"b", Chars(u"a"), false, 1},
      {std::u16string(u"a") + char16_t{0xDCFA}, Chars(u"a"), false, 1},
  };
  for (const Case& c : cases) {
    const ParsedKeys parsed = ParseSendKeys(c.item);
    const std::string item = TextToUtf8(c.item);
    EXPECT_EQ(parsed.keys, c.keys) << item;
    EXPECT_EQ(parsed.complete, c.complete) << item;
    if (!c.complete) {
      EXPECT_EQ(parsed.fault_position, c.fault_position) << item;
    }
  }
}

TEST(SendKeysTest, EscapedTextIsTypedAsItStands) {
  // The text "}{" is the hard case, since braces are both the escape's own marks and the content
  // to be typed.
  const std::vector<std::u16string> texts = {
      u"/home/me/norvex/stp1.htm",
      u"/tmp/a+b^c%d~e(f)g{h}i[j]/stp1.htm",
      u"/home/山田/番組 (テスト)/{}/stp1.htm",
      u"}{",
      u"",
  };
  for (const std::u16string& text : texts) {
    const ParsedKeys parsed = ParseSendKeys(EscapeSendKeys(text));
    EXPECT_TRUE(parsed.complete) << TextToUtf8(text);
    EXPECT_EQ(parsed.keys, Chars(text)) << TextToUtf8(text);
  }
  EXPECT_EQ(EscapeSendKeys(u"a+(b)"), u"a{+}{(}b{)}");
}

}  // namespace
}  // namespace norvex
