#include "platform/linux/system/shared_object_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norvex {

namespace {

// The class and byte order of this process: a library of another cannot be loaded into it.
constexpr bool k64Bit = sizeof(void*) == 8;
using Ehdr = std::conditional_t<k64Bit, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<k64Bit, Elf64_Phdr, Elf32_Phdr>;
using Shdr = std::conditional_t<k64Bit, Elf64_Shdr, Elf32_Shdr>;
constexpr unsigned char kClass = k64Bit ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads length bytes at offset; false when they cannot all be read (errno says why, or is 0
// when the file became shorter meanwhile).
bool ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t n = pread(fd, bytes, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

std::string ReadFailure() {
  return errno == 0 ? "cut short while it was read"
                    : std::string("cannot be read: ") + std::strerror(errno);
}

// Empty when count entries of entry_size bytes from offset lie within the file's size bytes.
// The header's numbers are the file's own, so the sums are checked for wrapping too.
std::string PastTheEnd(std::string_view what, uint64_t offset, uint64_t count, uint64_t entry_size,
                       uint64_t size) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (entry_size != 0 && count > kMax / entry_size) {
    return "damaged: " + std::string(what) + " would be larger than any file";
  }
  const uint64_t length = count * entry_size;
  if (length > kMax - offset) {
    return "damaged: " + std::string(what) + " would end past the end of any file";
  }
  if (offset + length <= size) return {};
  return "cut short: " + std::string(what) + " ends at byte " + std::to_string(offset + length) +
         ", the file has " + std::to_string(size) + " bytes";
}

}  // namespace

std::string SharedObjectProblem(const std::filesystem::path& file) {
  const Descriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::string("cannot be opened: ") + std::strerror(errno);
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return ReadFailure();
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  const auto size = static_cast<uint64_t>(status.st_size);

  unsigned char ident[EI_NIDENT] = {};
  if (size < EI_NIDENT) return "not an ELF file: it has only " + std::to_string(size) + " bytes";
  if (!ReadAt(fd.get(), ident, sizeof ident, 0)) return ReadFailure();
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  if (ident[EI_CLASS] != kClass) {
    return std::string("an ELF file of another class than this ") + (k64Bit ? "64" : "32") +
           "-bit program";
  }
  if (ident[EI_DATA] != kByteOrder) return "an ELF file of another byte order";
  if (ident[EI_VERSION] != EV_CURRENT) return "an ELF file of an unknown version";

  if (std::string cut = PastTheEnd("the ELF header", 0, 1, sizeof(Ehdr), size); !cut.empty()) {
    return cut;
  }
  Ehdr header{};
  if (!ReadAt(fd.get(), &header, sizeof header, 0)) return ReadFailure();
  if (header.e_type != ET_DYN) return "not a shared object";
  if (header.e_phentsize != sizeof(Phdr)) return "damaged: program headers of a wrong size";

  // With very many of them the counts sit in the first section header instead.
  uint64_t segments = header.e_phnum;
  uint64_t sections = header.e_shnum;
  if (header.e_shoff != 0 && header.e_shentsize != sizeof(Shdr)) {
    return "damaged: section headers of a wrong size";
  }
  if (header.e_shoff == 0 && segments == PN_XNUM) {
    return "damaged: its count of segments is in section headers it does not have";
  }
  if (header.e_shoff != 0 && (sections == 0 || segments == PN_XNUM)) {
    if (std::string cut =
            PastTheEnd("the first section header", header.e_shoff, 1, sizeof(Shdr), size);
        !cut.empty()) {
      return cut;
    }
    Shdr first{};
    if (!ReadAt(fd.get(), &first, sizeof first, header.e_shoff)) return ReadFailure();
    if (sections == 0) sections = first.sh_size;
    if (segments == PN_XNUM) segments = first.sh_info;
  }

  if (std::string cut =
          PastTheEnd("the program header table", header.e_phoff, segments, sizeof(Phdr), size);
      !cut.empty()) {
    return cut;
  }
  // Within the file's size, so the count is bounded by it.
  std::vector<Phdr> table(segments);
  if (!ReadAt(fd.get(), table.data(), table.size() * sizeof(Phdr), header.e_phoff)) {
    return ReadFailure();
  }
  bool loadable = false;
  for (size_t i = 0; i < table.size(); ++i) {
    const Phdr& segment = table[i];
    if (segment.p_type == PT_NULL) continue;
    loadable = loadable || segment.p_type == PT_LOAD;
    const std::string what =
        "segment " + std::to_string(i + 1) + " of " + std::to_string(table.size());
    if (std::string cut = PastTheEnd(what, segment.p_offset, 1, segment.p_filesz, size);
        !cut.empty()) {
      return cut;
    }
  }
  if (!loadable) return "not a shared object: it has no segment to load";
  // The loader reads no section header; a table past the end still tells of a file cut short.
  if (header.e_shoff == 0) return {};
  return PastTheEnd("the section header table", header.e_shoff, sections, sizeof(Shdr), size);
}

}  // namespace norvex
