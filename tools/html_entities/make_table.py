#!/usr/bin/env python3
"""Writes src/parse/html_names.cpp: the named character references of HTML that end with ';',
from Python's copy of the HTML standard's table (html.entities.html5)."""

import html.entities
import pathlib

HEAD = """// The named character references of HTML (those that end with ';'), sorted by name.
// Written by tools/html_entities/make_table.py; do not edit by hand.

#include "parse/html_names.h"

#include <algorithm>
#include <iterator>

namespace norvex {

namespace {

constexpr HtmlName kNames[] = {
"""

TAIL = """};

// The lookup halves the table.
static_assert(std::is_sorted(std::begin(kNames), std::end(kNames),
                             [](const HtmlName& a, const HtmlName& b) { return a.name < b.name; }));

}  // namespace

const HtmlName* FindHtmlName(std::string_view name) {
  const auto it =
      std::lower_bound(std::begin(kNames), std::end(kNames), name,
                       [](const HtmlName& n, std::string_view v) { return n.name < v; });
  if (it == std::end(kNames) || it->name != name) return nullptr;
  return it;
}

}  // namespace norvex
"""


def main():
    names = sorted(k[:-1] for k in html.entities.html5 if k.endswith(";"))
    lines = []
    for name in names:
        chars = [ord(c) for c in html.entities.html5[name + ";"]]
        assert 1 <= len(chars) <= 2
        second = chars[1] if len(chars) > 1 else 0
        lines.append('    {"%s", 0x%04X, 0x%04X},\n' % (name, chars[0], second))
    out = pathlib.Path(__file__).resolve().parents[2] / "src" / "parse" / "html_names.cpp"
    out.write_text(HEAD + "".join(lines) + TAIL, encoding="utf-8")


if __name__ == "__main__":
    main()
