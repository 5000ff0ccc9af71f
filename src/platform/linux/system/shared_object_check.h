#pragma once
// A look at a shared object before dlopen maps it. The loader maps its segments straight from
// the file: one cut short (a broken copy, a full disk during an install) gets the process
// killed with SIGBUS inside dlopen, when the loader touches a page past the file's end.

#include <filesystem>
#include <string>

namespace norvex {

// Why file cannot be loaded whole, in a few words ("cut short: ..."): not a regular file that
// can be read, not an ELF shared object of this process's class and byte order, or one that
// declares a segment or its section header table past the file's end. Empty when it holds
// everything it declares.
std::string SharedObjectProblem(const std::filesystem::path& file);

}  // namespace norvex
