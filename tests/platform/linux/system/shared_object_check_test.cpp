#include "platform/linux/system/shared_object_check.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>

#include "tests/support/test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;

const std::string kLibrary = NORVEX_WINDOW_LIBRARY_FILE;

// The window library as the build made it, and damaged copies of it.
class SharedObjectCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kLibrary.empty()) GTEST_SKIP() << "built without the Qt window";
    library_ = ReadFile(kLibrary);
    ASSERT_GT(library_.size(), sizeof(Ehdr));
    std::memcpy(&header_, library_.data(), sizeof header_);
  }

  std::string ProblemOf(const std::string& bytes) {
    WriteFile(copy_, bytes);
    return SharedObjectProblem(copy_);
  }

  // The library with value written over the bytes at offset.
  template <typename T>
  std::string Patched(size_t offset, T value) const {
    std::string bytes = library_;
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
  }

  // Where the program header is of the first loadable segment that starts past the file's head.
  size_t LaterLoadHeader() const {
    for (size_t i = 0; i < header_.e_phnum; ++i) {
      Phdr segment{};
      const size_t at = header_.e_phoff + i * sizeof(Phdr);
      std::memcpy(&segment, library_.data() + at, sizeof segment);
      if (segment.p_type == PT_LOAD && segment.p_offset > 0) return at;
    }
    ADD_FAILURE() << "no loadable segment past the head of " << kLibrary;
    return 0;
  }

  TempDir dir_;
  const fs::path copy_ = dir_ / "libnorvex4-window.so";
  std::string library_;
  Ehdr header_{};
};

TEST_F(SharedObjectCheckTest, TheBuiltLibraryAndAWholeCopyOfItPass) {
  EXPECT_EQ(SharedObjectProblem(kLibrary), "");
  EXPECT_EQ(ProblemOf(library_), "");
}

// Cut where a copy or an install that ran out of room would leave it: the loader would map the
// segments past the end and die of SIGBUS on the first page it touched there.
TEST_F(SharedObjectCheckTest, ACopyCutShortIsRefusedWithWhatItLacks) {
  const size_t size = library_.size();
  const std::string kept = ", the file has ";
  struct Case {
    size_t cut;
    std::string expected;
  };
  const Case cases[] = {
      // Well inside the segments: one that is loaded runs past the end.
      {100 * 1024, "cut short: segment "},
      // Every segment is there; only the section header table's last byte is not.
      {size - 1, "cut short: the section header table ends at byte " + std::to_string(size)},
      {sizeof(Ehdr) + sizeof(Phdr), "cut short: the program header table ends at byte "},
      {EI_NIDENT + 1, "cut short: the ELF header ends at byte "},
      {4, "not an ELF file"},
      {0, "not an ELF file"},
  };
  for (const Case& c : cases) {
    const std::string problem = ProblemOf(library_.substr(0, c.cut));
    EXPECT_EQ(problem.rfind(c.expected, 0), 0u) << c.cut << " bytes: " << problem;
    if (problem.rfind("cut short", 0) == 0) {
      EXPECT_NE(problem.find(kept + std::to_string(c.cut) + " bytes"), std::string::npos)
          << problem;
    }
  }
}

TEST_F(SharedObjectCheckTest, WhatIsNoSharedObjectOfThisProcessIsRefused) {
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max() - 15;
  const unsigned char other_class = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  const unsigned char other_order =
      library_[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : static_cast<unsigned char>(ELFDATA2LSB);
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"a script", "#!/bin/sh\nexec true\n", "not an ELF file"},
      {"zeros", std::string(4096, '\0'), "not an ELF file"},
      {"another class", Patched(EI_CLASS, other_class), "an ELF file of another class"},
      {"another byte order", Patched(EI_DATA, other_order), "an ELF file of another byte order"},
      {"a program", Patched(offsetof(Ehdr, e_type), static_cast<uint16_t>(ET_EXEC)),
       "not a shared object"},
      {"program headers past the end",
       Patched(offsetof(Ehdr, e_phoff), static_cast<decltype(header_.e_phoff)>(library_.size())),
       "cut short: the program header table"},
      {"more section headers than the file holds",
       Patched(offsetof(Ehdr, e_shnum), static_cast<uint16_t>(0xfeff)),
       "cut short: the section header table"},
      // A size whose sum with the offset wraps around to a small number.
      {"a segment size that wraps",
       Patched(LaterLoadHeader() + offsetof(Phdr, p_filesz),
               static_cast<decltype(Phdr{}.p_filesz)>(kHuge)),
       "damaged: segment "},
  };
  for (const Case& c : cases) {
    const std::string problem = ProblemOf(c.bytes);
    EXPECT_EQ(problem.rfind(c.expected, 0), 0u) << c.what << ": " << problem;
  }
}

TEST_F(SharedObjectCheckTest, AFolderOrAMissingFileIsRefusedWithTheReason) {
  fs::create_directory(dir_ / "folder.so");
  EXPECT_EQ(SharedObjectProblem(dir_ / "folder.so"), "not a regular file");
  EXPECT_EQ(SharedObjectProblem(dir_ / "missing.so"),
            "cannot be opened: " + std::string(std::strerror(ENOENT)));
}

}  // namespace
}  // namespace norvex
