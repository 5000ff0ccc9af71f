#pragma once
// The guide site's genres: the number of a cell's genre class, the key code the entry rows keep
// for it, and the broadcast genre family it names.

#include <string_view>

namespace norvex {

struct Genre {
  std::u16string_view number;  // three digits
  std::u16string_view key;
  std::u16string_view japanese;
  // The family's DVB content class (EN 300 468) in the words that Tvheadend matches letter for
  // letter (and MythTV reads). その他 fits no class and says "Other".
  std::u16string_view dvb;
  // The class as Kodi's IPTV Simple names it in the DVB genre file it ships, where those are
  // other words; empty where that file has dvb's (it compares without letter case).
  std::u16string_view kodi = {};
};

// A cell's genre class is this prefix and the number.
inline constexpr std::string_view kGenreClassPrefix = "genre-";

inline constexpr Genre kGenres[] = {
    {u"100", u"J*", u"ニュース／報道", u"News / Current affairs"},
    {u"101", u"D*", u"スポーツ", u"Sports"},
    {u"102", u"J0", u"情報／ワイドショー", u"Social / Political issues / Economics",
     u"Social / Political / Economics"},
    {u"103", u"B*", u"ドラマ", u"Movie / Drama", u"General Movie / Drama"},
    {u"104", u"F*", u"音楽", u"Music / Ballet / Dance"},
    {u"105", u"G*", u"バラエティ", u"Show / Game show"},
    {u"106", u"C*", u"映画", u"Movie / Drama", u"General Movie / Drama"},
    {u"107", u"I*", u"アニメ／特撮", u"Children's / Youth programs",
     u"Children's / Youth Programmes"},
    {u"108", u"H*", u"ドキュメンタリー／教養", u"Education / Science / Factual topics",
     u"Education / Science / Factual"},
    {u"109", u"E*", u"劇場／公演", u"Arts / Culture (without music)", u"Arts / Culture"},
    {u"110", u"K*", u"趣味／教育", u"Leisure hobbies", u"Leisure / Hobbies"},
    {u"111", u"H2", u"福祉", u"Social / Political issues / Economics",
     u"Social / Political / Economics"},
    {u"115", u"L*", u"その他", u"Other"},
};

// The special class, known by its start (a cell's class may go on after it); its key names no
// family.
inline constexpr std::u16string_view kSpecialGenreNumber = u"102104";
inline constexpr std::u16string_view kSpecialGenreKey = u"L1";
// The key of a cell whose genre class is none of the above.
inline constexpr std::u16string_view kUnknownGenreKey = u"Lz";

// The genre whose field is value, or nullptr.
constexpr const Genre* GenreWith(std::u16string_view Genre::*field, std::u16string_view value) {
  for (const Genre& g : kGenres) {
    if (g.*field == value) return &g;
  }
  return nullptr;
}

// The genre of a three-character number, or nullptr.
constexpr const Genre* GenreOfNumber(std::u16string_view number) {
  return GenreWith(&Genre::number, number);
}

// The genre whose family a key names, or nullptr.
constexpr const Genre* GenreOfKey(std::u16string_view key) { return GenreWith(&Genre::key, key); }

}  // namespace norvex
