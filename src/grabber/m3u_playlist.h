#pragma once
// --write-m3u: the channel list of the stations taken as an M3U playlist, for players that take
// their channels only from one (Kodi's IPTV Simple) and match the XMLTV guide to them by tvg-id.
// The guide site has no streams, so each entry's address is a placeholder for the user's own.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "grabber/grab.h"
#include "grabber/grabber_options.h"
#include "guidedb/xmltv_export.h"

namespace norvex::grabber {

// The host of every placeholder address; .invalid never resolves, so no player reaches a
// stranger's server with it.
inline constexpr char kPlaceholderStreamHost[] = "replace-with-your-stream-address.invalid";

// The playlist (UTF-8, LF ends): #EXTM3U, a comment saying what to replace, then per channel an
// #EXTINF line (tvg-id the XMLTV channel id, tvg-chno its place in the list from 1) and its
// address: the one addresses give for its tvg-id, else a placeholder.
std::string M3uPlaylist(const std::vector<XmltvChannel>& channels,
                        const std::map<std::string, std::string>& addresses = {});

// The stream address of each tvg-id of a playlist (the first line after its #EXTINF that is no
// comment), placeholders left out: what the user put in a playlist written before.
std::map<std::string, std::string> StreamAddresses(std::string_view playlist);

// Whether bytes, the head of a file, begin an M3U playlist: #EXTM3U after a byte-order mark and
// blanks.
bool BeginsM3uPlaylist(std::string_view bytes);

// Writes the playlist of the settings file's stations taken to options.m3u_file, without a
// download: through its temporary name, or straight into a pipe or a terminal. The file may be
// missing, empty or a playlist, whose stream addresses the stations keep; the grab's own files
// and any other file are refused. Returns the exit status: 0 written, 1 no usable settings
// file, 3 the file refused or not written.
int WriteM3u(const Options& options, const GrabContext& ctx);

}  // namespace norvex::grabber
