#pragma once
// The command line of a program that the desktop starts, as words.

#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// Splits a command line into program and arguments as Desktop::Start describes: at blanks
// (spaces and TABs); a double quote starts or ends a quoted stretch in which blanks belong to the
// word, and the quotes themselves are dropped, so "" is an empty word; two double quotes inside a
// quoted stretch stand for one double quote character. Nothing else is special: a backslash is
// a character of a path. An unterminated quote runs to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace norvex
