/*
 * Writes the configured stations as an M3U playlist and carries over the stream addresses found in
 * the playlist it replaces. WriteM3u reads the stations from the settings file, then has the
 * target checked, which yields either a refusal or the earlier text. The addresses are drawn from
 * that text by channel id and put into the new playlist before anything is written. Reasons travel
 * as text, empty meaning no objection, and a failure is logged before the lines kept back by
 * --quiet go out.
 */
#include "grabber/m3u_playlist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/app_state.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "grabber/log_screen.h"
#include "shell/settings_file.h"

namespace norvex::grabber {

namespace {

namespace fs = std::filesystem;

// Used both to write a playlist and to recognise one, so a file written here is accepted as the
// target of a later run.
constexpr std::string_view kM3uHeader = "#EXTM3U";
// Enough of a file for a byte-order mark, blanks and the header.
constexpr size_t kHeadBytes = 256;

// The name as the playlist shows it. A '"' would end the tvg-name attribute early, so it becomes
// its full-width form; a blank name is the code, as in the XMLTV's display-name.
std::string ShownName(const XmltvChannel& channel) {
  std::u16string name = channel.name;
  if (name.find_first_not_of(u" \t\u3000") == std::u16string::npos) name = channel.code;
  for (char16_t& c : name) {
    if (c == u'"') c = u'\uFF02';
  }
  return TextToUtf8(name);
}

std::u16string Shown(const fs::path& path) { return PathToText(path); }

// The stations taken of the settings file, as the grab reads them; empty with the reason logged.
std::vector<XmltvChannel> TakenChannels(LogScreen& screen, const Charset& charset,
                                        const fs::path& file) {
  constexpr char16_t kHint[] = u"tv_grab_jp_norvex4 --configure で作ってください";
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    screen.Log(u"設定ファイル " + Shown(file) + u" がありません: " + kHint);
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  // Opening a directory for reading can succeed on Linux, so a good stream alone does not prove
  // that there is a file to read.
  if (!fs::is_directory(file, ec) && in) bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (fs::is_directory(file, ec) || !in || in.bad()) {
    screen.Log(u"設定ファイル " + Shown(file) + u" を読めません");
    return {};
  }
  Settings settings;
  std::vector<std::u16string> lines;
  ParseSettings(bytes, charset, settings, lines);
  for (const std::u16string& line : lines) screen.Log(line);
  std::vector<XmltvChannel> channels = ConfiguredChannels(settings.stations);
  if (channels.empty()) {
    screen.Log(u"設定ファイル " + Shown(file) + u" には取り込む局がありません: " + kHint);
  }
  return channels;
}

// All defaults mean an ordinary write with no addresses to carry over; that is also the answer
// where the write itself is left to report the trouble.
struct Target {
  bool stream = false;     // a pipe or a terminal, written to as it is
  std::u16string refusal;  // why it must not be written, or empty
  std::string earlier;     // the playlist it holds

  static Target Refused(std::u16string why) { return {false, std::move(why), {}}; }
};

// As the grab's --output: its own files and any file that is not a playlist are kept.
Target CheckTarget(const fs::path& file, const fs::path& config_file) {
  const fs::path folder = GuideFolder(config_file);
  const std::vector<KeptFile> own = {{folder / kGuideDatabaseName, u"番組表データベース"},
                                     {config_file, u"設定ファイル"},
                                     {folder / kLockFileName, u"番組表フォルダのロック"}};
  if (std::u16string kept = KeptFileRefusal(file, own); !kept.empty()) {
    return Target::Refused(kept);
  }
  constexpr char16_t kNotM3u[] = u"M3U のプレイリストではないので上書きしません";
  std::error_code ec;
  // status follows symbolic links, so what a link points to decides. With ec it does not throw: a
  // status that cannot be had falls to the default case and is refused, as a socket or a block
  // device is.
  switch (fs::status(file, ec).type()) {
    case fs::file_type::not_found:
    case fs::file_type::directory:  // the write names the reason
      return {};
    case fs::file_type::fifo:
    case fs::file_type::character:
      return {true, {}, {}};
    case fs::file_type::regular:
      break;
    default:
      return Target::Refused(kNotM3u);
  }
  std::ifstream in(ReplacedFile(file), std::ios::binary);
  if (!in) return {};  // the write names the reason
  std::string head(kHeadBytes, '\0');
  // A file shorter than the buffer makes read fail, yet gcount still tells how many bytes came,
  // and head is cut to those.
  head.resize(static_cast<size_t>(in.read(head.data(), kHeadBytes).gcount()));
  if (head.empty()) return {};
  if (!BeginsM3uPlaylist(head)) return Target::Refused(kNotM3u);
  // The iterator reads from the stream's buffer whatever state read left behind: a file of 300
  // bytes adds its last 44 here, a shorter one than the head adds none.
  head.append(std::istreambuf_iterator<char>(in), {});
  return {false, {}, std::move(head)};
}

// The value of the attribute name="..." in line, or empty.
std::string_view Attribute(std::string_view line, std::string_view name) {
  // The leading blank makes the name match whole, so tvg-id is not found inside x-tvg-id. The
  // result is a view into line and lives no longer than its text.
  const std::string key = " " + std::string(name) + "=\"";
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  const size_t begin = at + key.size();
  const size_t end = line.find('"', begin);
  return end == std::string_view::npos ? std::string_view() : line.substr(begin, end - begin);
}

// Why the bytes could not be written to file, or empty text.
std::u16string Write(const fs::path& file, bool stream, std::string_view bytes) {
  if (!stream) {
    const std::optional<ReplaceFailure> failure = ReplaceFileContents(file, bytes);
    return failure ? Utf8ToText(failure->reason) : std::u16string();
  }
  errno = 0;
  std::FILE* out = OpenFile(file, "wb");
  bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Saved before fclose can change it. The close counts as part of the write because buffered
  // bytes may fail only then; with no error number saved, EIO is reported.
  const int error = errno;
  if (out != nullptr && std::fclose(out) != 0) written = false;
  return written ? std::u16string() : Utf8ToText(std::strerror(error != 0 ? error : EIO));
}

}  // namespace

// Pairs the tvg-id of an #EXTINF line with the next line that is neither blank nor a comment.
// Other '#' lines in between do not break the pair, and an entry without an id gives nothing.
std::map<std::string, std::string> StreamAddresses(std::string_view playlist) {
  std::map<std::string, std::string> addresses;
  std::string id;  // of the #EXTINF whose address comes next
  while (!playlist.empty()) {
    const size_t end = std::min(playlist.find('\n'), playlist.size());
    std::string_view line = playlist.substr(0, end);
    // The last line may lack its line break; end is then the whole size, and removing one more
    // would run past the view.
    playlist.remove_prefix(std::min(end + 1, playlist.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.starts_with("#EXTINF:")) {
      id = std::string(Attribute(line, "tvg-id"));
    } else if (!line.starts_with('#') && !id.empty()) {
      const bool placeholder = line.find(kPlaceholderStreamHost) != std::string_view::npos;
      // The first address of an id wins. Placeholders are left out so that M3uPlaylist makes them
      // anew.
      if (!placeholder) addresses.try_emplace(id, line);
      id.clear();
    }
  }
  return addresses;
}

// Goes by the channels alone: numbers run from 1 in their order, and an address whose id is not
// among them does not reach the new text.
std::string M3uPlaylist(const std::vector<XmltvChannel>& channels,
                        const std::map<std::string, std::string>& addresses) {
  std::string text = std::string(kM3uHeader) + "\n";
  text += std::string("# The guide site has no streams: replace each http://") +
          kPlaceholderStreamHost +
          "/... line with the address of that station's stream (a new --write-m3u keeps it).\n";
  int number = 0;
  for (const XmltvChannel& channel : channels) {
    const std::string id = XmltvChannelId(channel.code);
    const std::string name = ShownName(channel);
    text += "#EXTINF:-1 tvg-id=\"" + id + "\" tvg-name=\"" + name + "\" tvg-chno=\"" +
            std::to_string(++number) + "\"," + name + "\n";
    const auto kept = addresses.find(id);
    text += kept != addresses.end() ? kept->second
                                    : std::string("http://") + kPlaceholderStreamHost + "/" + id;
    text += "\n";
  }
  return text;
}

bool BeginsM3uPlaylist(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes.substr(first).starts_with(kM3uHeader);
}

int WriteM3u(const Options& options, const GrabContext& ctx) {
  LogScreen screen(ctx.write_log, options.quiet, ctx.end_requested);
  const fs::path config_file = AbsolutePathOf(options.config_file);
  const std::vector<XmltvChannel> channels = TakenChannels(screen, ctx.charset, config_file);
  // Stops before the target is looked at, so an existing playlist is not replaced by one without
  // stations.
  if (channels.empty()) {
    screen.WriteKeptLines();
    return 1;
  }
  const fs::path file = AbsolutePathOf(options.m3u_file);
  const std::u16string cannot = u"M3U ファイル " + Shown(file) + u" を書けません: ";
  const Target target = CheckTarget(file, config_file);
  std::u16string reason = target.refusal;
  if (reason.empty()) {
    reason = Write(file, target.stream, M3uPlaylist(channels, StreamAddresses(target.earlier)));
  }
  if (!reason.empty()) {
    screen.Log(cannot + reason);
    screen.WriteKeptLines();
    return 3;
  }
  // With --quiet this line is kept back and, as the run succeeded, not written out.
  screen.Log(u"M3U ファイル " + Shown(file) + u" に書き出しました (" +
             Decimal(static_cast<int>(channels.size())) + u"局)");
  return 0;
}

}  // namespace norvex::grabber
