#!/usr/bin/env python3
"""The grabber's week as Kodi shows it through its IPTV Simple client.

The grabber configures itself from the sample guide site on 127.0.0.1, grabs every day it has
and writes its M3U playlist. Kodi then runs on Xvfb in a network namespace of its own that has
only a loopback (it would otherwise reach for its add-on repositories), with IPTV Simple given
the playlist, the XMLTV and the DVB genre file that IPTV Simple ships. Through Kodi's JSON-RPC
the test reads the channels and every broadcast and holds each programme (title, start, end,
plot, genre) to the XMLTV; the genre types come from Kodi's EPG database once Kodi has quit.

    tests/grabber/kodi_guide.py BUILD_FOLDER

Exit status 77 (skipped, with the reason) where Kodi, IPTV Simple, Xvfb or a network namespace
cannot be had, or Kodi does not start; 1 with the differences where Kodi's guide is not the
XMLTV's.
"""

import codecs
import datetime
import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

SKIPPED = 77
ADDON = "pvr.iptvsimple"
# Kodi's JSON-RPC over TCP; fixed, and alone in the namespace.
RPC_PORT = 9090
GENRE_FILE = "resources/data/genres/kodiDvbGenres.xml"
# Kodi's genre type for a text-only genre; DVB types are 0x10 to 0xF0.
TEXT_GENRE_TYPE = 0x100
YES_NO_DIALOG = 10100
# How Kodi's English interface shows a broadcast without a genre.
KODI_NO_GENRE = "Other / Unknown"


def say(line):
    print(line, flush=True)


def skip(reason):
    say("SKIPPED: " + reason)
    sys.exit(SKIPPED)


def fail(reason):
    say("FAILED: " + reason)
    sys.exit(1)


def tail(path, lines=30):
    try:
        return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return "(no " + str(path) + ")"


def find_tool(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def addon_folder():
    for root in ("/usr/share/kodi/addons", "/usr/local/share/kodi/addons"):
        if (Path(root) / ADDON / "addon.xml").is_file():
            return Path(root) / ADDON
    return None


def namespace_command():
    # Root makes the namespace directly; anyone else needs a user namespace around it.
    return ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]


# --- The XMLTV and the playlist -----------------------------------------------------------------


def utc_text(xmltv_time):
    moment = datetime.datetime.strptime(xmltv_time, "%Y%m%d%H%M%S %z")
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def read_xmltv(path):
    """Channel ids in order, and per channel id its programmes as dicts."""
    root = ET.parse(path).getroot()
    channels = [c.get("id") for c in root.iter("channel")]
    programmes = {c: [] for c in channels}
    for p in root.iter("programme"):
        programmes.setdefault(p.get("channel"), []).append({
            "title": p.findtext("title", ""),
            "start": utc_text(p.get("start")),
            "end": utc_text(p.get("stop")),
            "plot": p.findtext("desc", ""),
            "categories": [c.text or "" for c in p.findall("category")],
        })
    return channels, programmes


def read_m3u(path):
    """The playlist's entries: tvg-id, tvg-chno and the name after the comma."""
    entries = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        entry = re.match(r'#EXTINF:-?[0-9]+((?: [a-z-]+="[^"]*")*),(.*)$', line)
        if entry:
            attributes = dict(re.findall(r'([a-z-]+)="([^"]*)"', entry.group(1)))
            entries.append({"id": attributes.get("tvg-id"),
                            "number": int(attributes.get("tvg-chno", "0")),
                            "name": entry.group(2)})
    return entries


def read_genre_file(path):
    """Genre texts (case folded) to their (type, subtype); a file gives either both or a
    genreId whose high four bits are the type."""
    genres = {}
    for g in ET.parse(path).getroot().iter("genre"):
        if g.get("genreId") is not None:
            number = int(g.get("genreId"), 16)
            kind = (number & 0xF0, number & 0x0F)
        else:
            kind = (int(g.get("type")), int(g.get("subtype")))
        genres.setdefault((g.text or "").strip().casefold(), kind)
    return genres


# --- The grabber, outside the namespace ---------------------------------------------------------


def run(command, what, timeout, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        fail(what + " ended with status " + str(result.returncode) + ":\n" + result.stdout +
             result.stderr)
    return result


def start_sample_site(server, out_file):
    with open(out_file, "w") as out:
        site = subprocess.Popen([str(server), "--port", "0"], stdout=out, stderr=subprocess.STDOUT)
    end = time.monotonic() + 10
    while time.monotonic() < end:
        for word in Path(out_file).read_text().split():
            if word.startswith("http://127.0.0.1:"):
                return site, word
        time.sleep(0.1)
    site.kill()
    fail("the sample guide site did not start:\n" + tail(out_file))


def grab_week(build, scratch):
    grabber = build / "tv_grab_jp_norvex4"
    config = scratch / "grab.conf"
    site, address = start_sample_site(build / "norvex_sample_site_server", scratch / "site.out")
    try:
        run([grabber, "--configure", "--config-file", config], "--configure", 120,
            input=address + "\n")
        started = time.monotonic()
        run([grabber, "--quiet", "--config-file", config, "--output", scratch / "guide.xml"],
            "the grab", 240)
        say("grabbed the site's week in %.1f s" % (time.monotonic() - started))
    finally:
        site.terminate()
        site.wait(10)
    # No download: the site is gone.
    run([grabber, "--config-file", config, "--write-m3u", scratch / "channels.m3u"],
        "--write-m3u", 60)


def write_kodi_settings(scratch, addon):
    userdata = scratch / "home" / ".kodi" / "userdata"
    (userdata / "addon_data" / ADDON).mkdir(parents=True)
    # The JSON-RPC TCP server comes with the event server's switch; the guide's eight days
    # need more than Kodi's three days ahead.
    (userdata / "guisettings.xml").write_text(
        '<settings version="2">\n'
        '    <setting id="services.esenabled">true</setting>\n'
        '    <setting id="services.esallinterfaces">false</setting>\n'
        '    <setting id="epg.futuredaystodisplay">8</setting>\n'
        '    <setting id="locale.timezonecountry">Japan</setting>\n'
        '    <setting id="locale.timezone">Asia/Tokyo</setting>\n'
        '    <setting id="lookandfeel.font">Arial</setting>\n'
        '</settings>\n', encoding="utf-8")
    (userdata / "addon_data" / ADDON / "settings.xml").write_text(
        '<settings version="2">\n'
        '    <setting id="m3uPathType">0</setting>\n'
        '    <setting id="m3uPath">%s</setting>\n'
        '    <setting id="epgPathType">0</setting>\n'
        '    <setting id="epgPath">%s</setting>\n'
        '    <setting id="genresPathType">0</setting>\n'
        '    <setting id="genresPath">%s</setting>\n'
        '</settings>\n' % (scratch / "channels.m3u", scratch / "guide.xml", addon / GENRE_FILE),
        encoding="utf-8")


def outside(build):
    addon = addon_folder()
    if shutil.which("kodi") is None or addon is None:
        skip("Kodi or its IPTV Simple client is not installed (Debian's kodi, "
             "kodi-pvr-iptvsimple: scripts/install-deps.sh installs them where it can)")
    for tool in ("Xvfb", "unshare"):
        if find_tool(tool) is None:
            skip(tool + " is missing")
    if find_tool("ip") is None:
        skip("ip (iproute2) is missing: the namespace's loopback cannot be brought up")
    probe = subprocess.run(namespace_command() + [find_tool("ip"), "link", "set", "lo", "up"],
                           capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        skip("no network namespace with a loopback can be made here (" +
             " ".join(namespace_command()) + "): " + probe.stderr.strip() +
             "; without one Kodi would reach for its add-on repositories")
    scratch = Path(tempfile.mkdtemp(prefix="norvex-kodi-"))
    try:
        grab_week(build, scratch)
        write_kodi_settings(scratch, addon)
        try:
            inner = subprocess.run(
                namespace_command() + [sys.executable, __file__, "--inside", str(scratch),
                                       str(addon)], timeout=480)
        except subprocess.TimeoutExpired:
            fail("Kodi's part did not end within 480 s:\n" + tail(scratch / "kodi.log"))
        return inner.returncode
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# --- Kodi, inside the namespace -----------------------------------------------------------------


class KodiRpc:
    """Kodi's JSON-RPC over TCP: objects one after another, with notifications between the
    answers."""

    def __init__(self, sock):
        self.sock = sock
        self.decoder = json.JSONDecoder()
        self.utf8 = codecs.getincrementaldecoder("utf-8")()
        self.text = ""
        self.last_id = 0

    def call(self, method, params=None, timeout=60, refusal_ok=False):
        """The result; with refusal_ok None for an error answer (a service still starting)."""
        self.last_id += 1
        request = {"jsonrpc": "2.0", "id": self.last_id, "method": method}
        if params is not None:
            request["params"] = params
        self.sock.sendall(json.dumps(request).encode("utf-8"))
        end = time.monotonic() + timeout
        while True:
            while True:
                self.text = self.text.lstrip()
                try:
                    answer, used = self.decoder.raw_decode(self.text)
                except ValueError:
                    break
                self.text = self.text[used:]
                if answer.get("id") == self.last_id:
                    if "error" in answer and refusal_ok:
                        return None
                    if "error" in answer:
                        fail(method + " answered " + json.dumps(answer["error"]))
                    return answer["result"]
            left = end - time.monotonic()
            if left <= 0:
                fail(method + " had no answer within %d s" % timeout)
            self.sock.settimeout(left)
            data = self.sock.recv(1 << 20)
            if not data:
                fail("Kodi closed its JSON-RPC connection during " + method)
            self.text += self.utf8.decode(data)


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1280x720x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    os.close(write_end)
    number = b""
    end = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < end:
        ready, _, _ = select.select([read_end], [], [], max(0, end - time.monotonic()))
        if not ready:
            break
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        stop(server)
        skip("Xvfb did not start within 30 s")
    return server, ":" + number.strip().decode()


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def stop(process, grace=15):
    """Ends a process group this test started: asked first, then killed."""
    if process is None or process.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(wait)
            return
        except subprocess.TimeoutExpired:
            pass


def connect(kodi, log):
    end = time.monotonic() + 120
    while time.monotonic() < end:
        if kodi.poll() is not None:
            skip("Kodi ended with status %d before its JSON-RPC server answered:\n%s" %
                 (kodi.returncode, tail(log)))
        try:
            return KodiRpc(socket.create_connection(("127.0.0.1", RPC_PORT), timeout=5))
        except OSError:
            time.sleep(0.5)
    skip("Kodi's JSON-RPC server did not answer within 120 s:\n" + tail(log))


def dismiss_dialog(rpc):
    """Enabling IPTV Simple asks, once for each inputstream add-on, whether to enable it."""
    window = rpc.call("GUI.GetProperties", {"properties": ["currentwindow"]})["currentwindow"]
    if window["id"] == YES_NO_DIALOG:
        rpc.call("Input.Back")
        return 1
    return 0


def wait_for(what, seconds, rpc, ready):
    """Polls ready() until it gives a value, dismissing Kodi's questions meanwhile."""
    end = time.monotonic() + seconds
    dismissed = 0
    while time.monotonic() < end:
        dismissed += dismiss_dialog(rpc)
        value = ready()
        if value:
            return value, dismissed
        time.sleep(1)
    fail("%s: not within %d s" % (what, seconds))


def broadcasts_of(rpc, channel_id):
    result = rpc.call("PVR.GetBroadcasts", {
        "channelid": channel_id,
        "properties": ["title", "starttime", "endtime", "plot", "genre"]})
    return result.get("broadcasts", [])


def epg_genres(kodi_home):
    """(channel name, start as UTC text) to (genre type, subtype), from Kodi's EPG database."""
    databases = sorted((kodi_home / "userdata" / "Database").glob("Epg*.db"))
    if not databases:
        fail("Kodi wrote no EPG database")
    db = sqlite3.connect(databases[-1])
    try:
        rows = db.execute("SELECT epg.sName, epgtags.iStartTime, epgtags.iGenreType, "
                          "epgtags.iGenreSubType FROM epgtags JOIN epg USING (idEpg)").fetchall()
    finally:
        db.close()
    genres = {}
    for name, start, genre_type, subtype in rows:
        moment = datetime.datetime.fromtimestamp(start, datetime.timezone.utc)
        genres[(name, moment.strftime("%Y-%m-%d %H:%M:%S"))] = (genre_type, subtype)
    return genres


def genre_problem(expected, shown, dvb, genre_file):
    """Why Kodi's genre is not the one the XMLTV's categories give through the genre file."""
    mapped = [genre_file[c.strip().casefold()] for c in expected["categories"]
              if c.strip().casefold() in genre_file]
    if mapped:
        if dvb is None or dvb != mapped[0]:
            return "DVB genre %s, expected %s from %s" % (dvb, mapped[0], expected["categories"])
        return None if shown else "no genre text for DVB genre %s" % (dvb,)
    if dvb is not None and 0 < dvb[0] < TEXT_GENRE_TYPE:
        return "DVB genre %s for categories %s that the file lacks" % (dvb, expected["categories"])
    if not expected["categories"]:
        # Kodi names a missing genre in its own words.
        return None if shown in ([], [KODI_NO_GENRE]) else "genre %s for none" % shown
    return None if shown == expected["categories"] else "genre %s" % shown


def compare(expected, shown, dvb, genre_file):
    problems = []
    for key, got in (("title", shown.get("title")), ("start", shown.get("starttime")),
                     ("end", shown.get("endtime")), ("plot", shown.get("plot"))):
        if got != expected[key]:
            problems.append("%s %r, expected %r" % (key, got, expected[key]))
    problem = genre_problem(expected, shown.get("genre", []), dvb, genre_file)
    if problem:
        problems.append(problem)
    return problems


def inside(scratch, addon):
    # Within the outer bound, so that Kodi and Xvfb are still stopped below.
    signal.signal(signal.SIGALRM, lambda *_: fail("Kodi's part did not end within 420 s"))
    signal.alarm(420)
    ip = find_tool("ip")
    subprocess.run([ip, "link", "set", "lo", "up"], check=True, timeout=30)
    channel_ids, programmes = read_xmltv(scratch / "guide.xml")
    playlist = read_m3u(scratch / "channels.m3u")
    genre_file = read_genre_file(addon / GENRE_FILE)
    if [e["id"] for e in playlist] != channel_ids:
        fail("the playlist's tvg-ids %s are not the XMLTV's channels %s" %
             ([e["id"] for e in playlist], channel_ids))
    total = sum(len(p) for p in programmes.values())

    home = scratch / "home"
    log = home / ".kodi" / "temp" / "kodi.log"
    xvfb, display = start_xvfb()
    kodi = None
    try:
        env = dict(os.environ, HOME=str(home), DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        started = time.monotonic()
        with open(scratch / "kodi.out", "w") as out:
            # From the scratch folder and without core files: what Kodi leaves in its working
            # folder when it fails on the way out goes with the scratch folder.
            kodi = subprocess.Popen(["kodi", "--windowing=x11"], env=env, cwd=scratch, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True,
                                    preexec_fn=no_core_files)
        rpc = connect(kodi, log)
        say("Kodi answers JSON-RPC after %.1f s" % (time.monotonic() - started))
        details = rpc.call("Addons.GetAddonDetails",
                           {"addonid": ADDON, "properties": ["enabled"]})["addon"]
        if not details["enabled"]:
            rpc.call("Addons.SetAddonEnabled", {"addonid": ADDON, "enabled": True})

        def channels():
            # Refused until the PVR manager has started with the add-on.
            result = rpc.call("PVR.GetChannels",
                              {"channelgroupid": "alltv", "properties": ["channelnumber"]},
                              timeout=30, refusal_ok=True)
            return result.get("channels") if result and result["limits"]["total"] else None

        shown_channels, dismissed = wait_for("IPTV Simple's channels", 120, rpc, channels)
        listed = [(c["label"], c["channelnumber"]) for c in shown_channels]
        if listed != [(e["name"], e["number"]) for e in playlist]:
            fail("Kodi's channels %s are not the playlist's %s" %
                 (listed, [(e["name"], e["number"]) for e in playlist]))
        name_of = {e["id"]: e["name"] for e in playlist}

        # Kodi reads the XMLTV after the channels; what it lacks after the wait is reported
        # with the rest.
        end = time.monotonic() + 180
        while True:
            dismissed += dismiss_dialog(rpc)
            shown = {c["label"]: broadcasts_of(rpc, c["channelid"]) for c in shown_channels}
            if sum(len(b) for b in shown.values()) >= total or time.monotonic() > end:
                break
            time.sleep(2)
        say("Kodi lists %d channels and %d programmes after %.1f s (%d questions dismissed)" %
            (len(shown_channels), sum(len(b) for b in shown.values()),
             time.monotonic() - started, dismissed))
        # Kodi keeps its guide in its database by the time it has quit.
        rpc.call("Application.Quit")
        try:
            status = kodi.wait(60)
        except subprocess.TimeoutExpired:
            fail("Kodi did not quit within 60 s")
        if status != 0:
            say("Kodi ended with status %d after it was asked to quit:\n%s" %
                (status, tail(scratch / "kodi.out", 5)))
    finally:
        stop(kodi)
        stop(xvfb)

    dvb_of = epg_genres(home / ".kodi")
    problems = []
    counts = {"dvb": 0, "text": 0, "none": 0}
    for channel_id in channel_ids:
        name = name_of[channel_id]
        by_start = {b.get("starttime"): b for b in shown.get(name, [])}
        if len(by_start) != len(shown.get(name, [])):
            problems.append("%s: two broadcasts at one start" % name)
        for p in programmes[channel_id]:
            b = by_start.pop(p["start"], None)
            if b is None:
                problems.append("%s %s %s: not in Kodi's guide" % (name, p["start"], p["title"]))
                continue
            dvb = dvb_of.get((name, p["start"]))
            if dvb is not None and 0 < dvb[0] < TEXT_GENRE_TYPE:
                counts["dvb"] += 1
            elif p["categories"]:
                counts["text"] += 1
            else:
                counts["none"] += 1
            problems += ["%s %s: %s" % (name, p["start"], d)
                         for d in compare(p, b, dvb, genre_file)]
        problems += ["%s %s %s: not in the XMLTV" % (name, s, b.get("title"))
                     for s, b in by_start.items()]
    say("Kodi genres: %d of %d programmes have a DVB genre (type/subtype non-zero), %d only "
        "their XMLTV text, %d none" % (counts["dvb"], total, counts["text"], counts["none"]))
    if problems:
        fail("Kodi's guide differs from the XMLTV in %d places:\n  " % len(problems) +
             "\n  ".join(problems[:30]))
    say("Kodi shows every programme of the XMLTV as it is: title, start, end, plot, genre")
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        return inside(Path(sys.argv[2]), Path(sys.argv[3]))
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return outside(Path(sys.argv[1]).resolve())


if __name__ == "__main__":
    sys.exit(main())
