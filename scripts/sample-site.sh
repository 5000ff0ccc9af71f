# Sourced by demo.sh and package-test.sh: the sample guide site and settings that point at it.

# start_sample_site SERVER OUTPUT: starts the sample guide site on a free port of 127.0.0.1 and
# sets site (its address) and site_pid. The caller stops it.
start_sample_site() {
  "$1" --port 0 > "$2" 2>&1 &
  site_pid=$!
  site=""
  for _ in $(seq 1 100); do
    site=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$2" || true)
    [ -n "$site" ] && return 0
    sleep 0.1
  done
  kill "$site_pid" 2>/dev/null || true
  echo "the sample guide site did not start:"
  cat "$2"
  return 1
}

# write_sample_settings FOLDER SITE: writes FOLDER/norvex.ini (code page 932, CR LF) for the
# guide database FOLDER/epgdata/. The stations are those of the sample site, in the order of its
# columns.
write_sample_settings() {
  sed 's/$/\r/' <<INI | iconv -f UTF-8 -t CP932 > "$1/norvex.ini"
; norvex4 demo settings	(a TAB starts a comment)
site=$2
mdb=$1/epgdata/
2001NHK総合,0101
2002NHKEテレ,0102
2004日テレ,0104
2005テレ朝,0105
2006TBS,0106
2007テレ東,0107
3011CATV11,0211
3012コミュニティ,0212
titl=
chg 【字】,
top ［新］,
INI
}
