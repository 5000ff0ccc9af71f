/*
 * Translates keystroke notation into key actions and escapes plain text for use inside it.
 * ParseSendKeys hands the text to a Reader, which takes one item per step, tracks the modifiers in
 * force and appends keys to the result. At the first fault reading stops, and the keys read so far
 * are returned with the position of the fault. EscapeSendKeys wraps special characters in braces,
 * so that the parser reads them as plain characters.
 */
#include "acquire/send_keys.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/text.h"

namespace norvex {

namespace {

// Square brackets are escaped too, although the Reader takes a bare one as an ordinary character.
constexpr std::u16string_view kReserved = u"+^%~(){}[]";

struct KeyName {
  std::u16string_view name;
  NamedKey key;
};

constexpr KeyName kKeyNames[] = {
    {u"ENTER", NamedKey::kEnter},
    {u"TAB", NamedKey::kTab},
    {u"ESC", NamedKey::kEscape},
    {u"BS", NamedKey::kBackspace},
    {u"BACKSPACE", NamedKey::kBackspace},
    {u"BKSP", NamedKey::kBackspace},
    {u"DEL", NamedKey::kDelete},
    {u"DELETE", NamedKey::kDelete},
    {u"INS", NamedKey::kInsert},
    {u"INSERT", NamedKey::kInsert},
    {u"HOME", NamedKey::kHome},
    {u"END", NamedKey::kEnd},
    {u"PGUP", NamedKey::kPageUp},
    {u"PGDN", NamedKey::kPageDown},
    {u"UP", NamedKey::kUp},
    {u"DOWN", NamedKey::kDown},
    {u"LEFT", NamedKey::kLeft},
    {u"RIGHT", NamedKey::kRight},
};

char16_t AsciiUpperChar(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

// Only a is folded to upper case, so the second argument must already be in capitals.
bool SameName(std::u16string_view a, std::u16string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpperChar(a[i]) != upper[i]) return false;
  }
  return true;
}

std::optional<NamedKey> KeyNamed(std::u16string_view name) {
  for (const KeyName& k : kKeyNames) {
    if (SameName(name, k.name)) return k.key;
  }
  // F1..F16, no leading zero.
  if (name.size() >= 2 && name.size() <= 3 && AsciiUpperChar(name[0]) == u'F' && name[1] >= u'1' &&
      name[1] <= u'9') {
    const std::optional<int64_t> n = ReadDecimal(name.substr(1), 16);
    if (!n) return std::nullopt;
    // Relies on the function keys having consecutive values: "F12" gives kF1 + 11.
    return static_cast<NamedKey>(static_cast<int>(NamedKey::kF1) + static_cast<int>(*n) - 1);
  }
  return std::nullopt;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The one character that text holds (a surrogate pair counts as one), or nullopt.
std::optional<char32_t> SingleCharacter(std::u16string_view text) {
  if (text.size() == 1 && !IsHighSurrogate(text[0]) && !IsLowSurrogate(text[0])) return text[0];
  if (text.size() == 2 && IsHighSurrogate(text[0]) && IsLowSurrogate(text[1])) {
    // Each half carries ten bits above the first 0x10000 code points: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(text[0]) - 0xD800) << 10) +
           (static_cast<char32_t>(text[1]) - 0xDC00);
  }
  return std::nullopt;
}

// "n" of "{NAME n}": one to three digits.
std::optional<int> RepeatCount(std::u16string_view digits) {
  // Length is checked apart from the value, so "0001" is refused however small its number.
  if (digits.size() > 3) return std::nullopt;
  const std::optional<int64_t> n = ReadDecimal(digits, kMaxKeyRepeat);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

// Reads one text once: Read moves the result out, and the text is only viewed, so it must outlive
// the Reader.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  ParsedKeys Read() {
    while (at_ < text_.size()) {
      if (!Step()) return Fault(at_);
    }
    // A modifier with nothing after it, or a group left open.
    if (pending_ != 0) return Fault(pending_at_);
    // The innermost open group is reported. "(ab" still yields a and b, with the fault at position
    // 0.
    if (!groups_.empty()) return Fault(groups_.back().second);
    return std::move(result_);
  }

 private:
  uint8_t Held() const { return groups_.empty() ? 0 : groups_.back().first; }

  // Combines the modifiers of the open group with those written just before the key, then spends
  // the latter. In "+(a%b)c", a gets Shift, b gets Shift and Alt, and c gets none. With a count of
  // 0 no key is added, yet the pending modifiers are spent.
  void Emit(KeyAction key, int times = 1) {
    key.modifiers = Held() | pending_;
    for (int n = 0; n < times; ++n) result_.keys.push_back(key);
    pending_ = 0;
  }
  static KeyAction Character(char32_t c) { return KeyAction{.character = c}; }
  static KeyAction Named(NamedKey key) { return KeyAction{.named = true, .key = key}; }

  // Reads the item at at_; false at a fault, with at_ where it lies.
  bool Step() {
    const char16_t c = text_[at_];
    switch (c) {
      case u'+':
      case u'^':
      case u'%':
        // Keeps the place of the first modifier in a run, so "+^" with nothing after it faults at
        // position 0.
        if (pending_ == 0) pending_at_ = at_;
        pending_ |= c == u'+' ? kShiftModifier : c == u'^' ? kCtrlModifier : kAltModifier;
        ++at_;
        return true;
      case u'(':
        // A group inherits what the enclosing one holds, so popping it brings back the outer
        // modifiers unchanged.
        groups_.emplace_back(Held() | pending_, at_);
        pending_ = 0;
        ++at_;
        return true;
      case u')':
        // Besides a stray closing bracket, this refuses a modifier with no key before the bracket,
        // as in "(+)".
        if (groups_.empty() || pending_ != 0) return false;
        groups_.pop_back();
        ++at_;
        return true;
      case u'~':
        Emit(Named(NamedKey::kEnter));
        ++at_;
        return true;
      case u'{':
        return Braced();
      case u'}':
        return false;
      default:
        break;
    }
    if (IsHighSurrogate(c) && at_ + 1 < text_.size() && IsLowSurrogate(text_[at_ + 1])) {
      Emit(Character(*SingleCharacter(text_.substr(at_, 2))));
      at_ += 2;
      return true;
    }
    // Half a surrogate pair is no character, so it is a fault at its own position.
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) return false;
    Emit(Character(c));
    ++at_;
    return true;
  }

  // "{NAME}", "{NAME n}", "{c}", "{c n}". The first character inside is always part of the
  // name, so "{}}" and "{{}" name the braces themselves.
  bool Braced() {
    const size_t open = at_;
    if (open + 1 >= text_.size()) return false;
    // The search skips the first character inside: in "{}}" it starts at index 2 and the name is
    // "}", while "{}" alone finds no end and is a fault.
    const size_t close = text_.find(u'}', open + 2);
    if (close == std::u16string_view::npos) return false;
    std::u16string_view name = text_.substr(open + 1, close - open - 1);
    int times = 1;
    const size_t blank = name.rfind(u' ');
    // A blank in first place is the key itself, so "{ }" is a space and "{  3}" is three spaces.
    if (blank != std::u16string_view::npos && blank > 0) {
      const std::optional<int> count = RepeatCount(name.substr(blank + 1));
      if (!count) return false;
      times = *count;
      name = name.substr(0, blank);
    }
    if (const std::optional<char32_t> c = SingleCharacter(name)) {
      Emit(Character(*c), times);
    } else if (const std::optional<NamedKey> key = KeyNamed(name)) {
      Emit(Named(*key), times);
    } else {
      return false;
    }
    // Moved on only after success, so that a fault inside the braces is reported at the opening
    // brace.
    at_ = close + 1;
    return true;
  }

  ParsedKeys Fault(size_t position) {
    result_.complete = false;
    result_.fault_position = position;
    return std::move(result_);
  }

  std::u16string_view text_;
  size_t at_ = 0;
  // Modifiers waiting for the next key or group.
  uint8_t pending_ = 0;
  size_t pending_at_ = 0;
  // Modifiers held inside each open group, and where it opened.
  std::vector<std::pair<uint8_t, size_t>> groups_;
  ParsedKeys result_;
};

}  // namespace

ParsedKeys ParseSendKeys(std::u16string_view notation) {
  ParsedKeys none;
  if (notation.empty()) return none;
  return Reader(notation).Read();
}

// "a+b" becomes "a{+}b". The reserved characters are all ASCII, so going unit by unit never splits
// a surrogate pair.
std::u16string EscapeSendKeys(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size() + 8);
  for (char16_t c : text) {
    if (kReserved.find(c) != std::u16string_view::npos) {
      escaped += u'{';
      escaped += c;
      escaped += u'}';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace norvex
