/*
 * Checks how marks, episode numbers and cast lists are read out of the titles and summaries of
 * programmes. Each test walks a table of inputs and compares a reading with one expected string.
 * The two Shown overloads flatten a TitleMarks or a Credits into such a string, so one comparison
 * covers every field they print, including those that should have stayed empty. Inputs that must
 * not be read as marks, episodes or names stand beside those that must.
 */
#include "guidedb/broadcast_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace norvex {
namespace {

// "title | flags | episode".
std::u16string Shown(const TitleMarks& m) {
  std::string flags;
  // The flags come out in this array's order, not the title's: 【終】【字】 is shown as "subtitles
  // last". Expected strings have to follow the same order.
  for (const auto& [set, name] :
       {std::pair{m.subtitles, "subtitles"}, std::pair{m.sign_language, "sign"},
        std::pair{m.bilingual, "bilingual"}, std::pair{m.repeat, "repeat"},
        std::pair{m.premiere, "premiere"}, std::pair{m.last_episode, "last"},
        std::pair{m.new_series, "new"}}) {
    if (set) flags += (flags.empty() ? "" : " ") + std::string(name);
  }
  return m.title + u" | " + AsciiToText(flags) + u" | " + m.episode;
}

TEST(TitleMarks, MarksAtEitherEndBecomeFlagsAndTheTitleLosesThem) {
  struct Case {
    std::u16string_view title;
    std::u16string_view read;
  };
  // A run of marks is read past one that stays: in 第1話[字][デ] the [デ] is kept in the title, [字]
  // still becomes a flag, and 第1話 before both is still found as the episode.
  const Case cases[] = {
      {u"【字】【新】連続ドラマ「青い月」", u"連続ドラマ「青い月」 | subtitles new | "},
      {u"[再]きょうの料理　春野菜のサラダ", u"きょうの料理　春野菜のサラダ | repeat | "},
      {u"【再】　きょうの健康", u"きょうの健康 | repeat | "},
      {u"ニュース・気象情報[字]", u"ニュース・気象情報 | subtitles | "},
      {u"［二］名作映画劇場「カサブランカ」", u"名作映画劇場「カサブランカ」 | bilingual | "},
      {u"【手】みんなの手話", u"みんなの手話 | sign | "},
      {u"【初】映画「港の灯」", u"映画「港の灯」 | premiere | "},
      // A mark XMLTV has no element for stays, and does not end the run.
      {u"【生】【字】日曜討論", u"【生】日曜討論 | subtitles | "},
      {u"【解】【字】ドラマ「家族の肖像」 【デ】",
       u"【解】ドラマ「家族の肖像」 【デ】 | subtitles | "},
      // The episode text before the end's marks.
      {u"韓国ドラマ「愛の旅路」第12話【終】【字】",
       u"韓国ドラマ「愛の旅路」 | subtitles last | 第12話"},
      {u"【新】ドラマ「波の音」第1話[字][デ]", u"ドラマ「波の音」[デ] | subtitles new | 第1話"},
      {u"連続テレビ小説「ひまわり」(12)", u"連続テレビ小説「ひまわり」 |  | (12)"},
      {u"アニメ　まほうの森 #17", u"アニメ　まほうの森 |  | #17"},
      {u"紅白歌合戦　第７４回", u"紅白歌合戦 |  | 第７４回"},
      {u"大河ドラマ「風の峠」 第三十話【字】", u"大河ドラマ「風の峠」 | subtitles | 第三十話"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(ReadTitleMarks(c.title)), c.read);
  }
}

TEST(TitleMarks, WhatIsNotPlainlyAMarkOrAnEpisodeStaysText) {
  const std::u16string_view titles[] = {
      u"世界ふれあい街歩き【再】ローマ",  // between words
      u"【連続ドラマW】【字】沈黙の森",   // the run begins with no mark
      u"【字】",                          // nothing would be left
      u"【字】\u3000\u0001",              // nothing that XML keeps
      u"第5話",
      u"映画「東京物語」(1953)",  // a year
      u"平家物語（二）",
      u"第100回全国高校野球選手権大会",
      u"将棋トーナメント　第3回戦",
      u"プログラミング入門 C#10",
      u"ドキュメント７２時間 \u2015 東京駅",
      u"MLB \u2019Opening Day\u2019 12",
      u"【字幕】ニュース",
  };
  for (std::u16string_view title : titles) {
    // With no flags and no episode the two bars have two spaces between them, after the title
    // unchanged to the last character.
    EXPECT_EQ(Shown(ReadTitleMarks(title)), std::u16string(title) + u" |  | ");
  }
}

TEST(SummaryEpisode, OnlyAtTheStartAndNotRunningIntoAWord) {
  struct Case {
    std::u16string_view summary;
    std::u16string_view episode;
  };
  // A number counts only if its counter ends there: 第3回 between dashes is read, 第3回戦 is not.
  // Enclosing dashes, in either code point, are needed as a pair and are left out of the result.
  const Case cases[] = {
      {u"\uFF5E第12回\uFF5E ゲスト：佐藤一郎", u"第12回"},
      {u"\u301C第3回\u301C", u"第3回"},
      {u"第5話「約束の場所」　離れて暮らす家族の元へ", u"第5話"},
      {u"　第二話 旅立ち", u"第二話"},
      {u"#17 今夜のテーマは", u"#17"},
      {u"第3回戦の見どころ", u""},
      {u"#1位の発表", u""},
      {u"\uFF5E第12回 ゲスト", u""},  // no closing dash
      {u"今夜は第5話", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummaryEpisode(c.summary), c.episode) << TextToUtf8(c.summary);
  }
}

// "actor:a,b presenter:c ...", roles without people left out.
std::u16string Shown(const Credits& credits) {
  std::u16string out;
  // Roles are shown in this fixed order, so 語り before 声の出演 in a summary still gives actor before
  // commentator. The pairs hold pointers, which spares copying the lists.
  for (const auto& [role, people] :
       {std::pair{"actor", &credits.actors}, std::pair{"presenter", &credits.presenters},
        std::pair{"commentator", &credits.commentators}, std::pair{"guest", &credits.guests}}) {
    if (people->empty()) continue;
    out += (out.empty() ? u"" : u" ") + AsciiToText(role) + u":";
    for (size_t i = 0; i < people->size(); ++i) out += (i ? u"," : u"") + (*people)[i];
  }
  return out;
}

TEST(CastOf, CastLinesThatListNamesAndNoOthers) {
  struct Case {
    std::u16string_view summary;
    std::u16string_view cast;
  };
  // ほか ends a list and is no name, and someone listed under two labels of the same role appears
  // once. One bad part drops its whole line: 山田太郎、、鈴木花子 gives nobody, not two people.
  const Case cases[] = {
      {u"出演：山田太郎，鈴木花子　ほか　番組では、旬の食材を使った家庭料理を紹介します。",
       u"actor:山田太郎,鈴木花子"},
      {u"\uFF5E第12回\uFF5E ゲスト：佐藤一郎　出演者が地元の人々と触れ合いながら",
       u"guest:佐藤一郎"},
      {u"司会：山田太郎 ゲスト：鈴木花子、佐藤一郎", u"presenter:山田太郎 guest:鈴木花子,佐藤一郎"},
      {u"語り：森田かおる\r\n声の出演：野原ひろし、小林みどり",
       u"actor:野原ひろし,小林みどり commentator:森田かおる"},
      {u"出演：Tom Hanks, Meg Ryan ほか", u"actor:Tom Hanks,Meg Ryan"},
      {u"▽出演：ジャン＝ポール・ベルモンド", u"actor:ジャン＝ポール・ベルモンド"},
      {u"出演：山田太郎、鈴木花子ほか。今夜は春の味覚", u"actor:山田太郎,鈴木花子"},
      {u"出演：山田太郎　声：山田太郎、ＡＫＢ４８", u"actor:山田太郎,ＡＫＢ４８"},
      // One line that does not read leaves the others.
      {u"司会：山田太郎（フリー） 出演：鈴木花子", u"actor:鈴木花子"},
      // Prose, annotations, labels inside words, empty parts: nobody.
      {u"出演：山田太郎ほか豪華ゲストが多数登場！", u""},
      {u"出演：山田太郎が料理を紹介します。", u""},
      {u"ゲスト：佐藤一郎（俳優）", u""},
      {u"番組ゲスト：佐藤一郎", u""},
      {u"出演：山田太郎、、鈴木花子", u""},
      {u"出演：", u""},
      {u"出演者が地元の人々と触れ合いながら、知られざる名所を訪ね歩きます。", u""},
      {u"【解説】政治・経済・国際情勢など、いま知っておきたいニュース", u""},
  };
  for (const Case& c : cases) {
    // Many cases expect an empty string, so the summary is printed to tell which one failed.
    EXPECT_EQ(Shown(CastOf(c.summary)), c.cast) << TextToUtf8(c.summary);
  }
}

}  // namespace
}  // namespace norvex
