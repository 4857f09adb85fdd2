// Where the built program loads its libraries from: its runtime library
// beside itself, everything else from the system's paths.
#include "program_texts.h"
#include "run_program.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename T> bool read_at(const std::string& bytes, std::size_t offset, T& value)
{
  if (offset > bytes.size() || bytes.size() - offset < sizeof value)
    return false;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return true;
}

// Every entry of the program's DT_RUNPATH and DT_RPATH, empty ones included
// (an empty entry is the current folder to the loader).
std::vector<std::string> search_path_entries(const char* path)
{
  const std::string bytes = read_file(path);
  ElfW(Ehdr) header;
  if (!read_at(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    ADD_FAILURE() << path << " is not an ELF file of this test's class";
    return {};
  }
  std::vector<std::string> entries;
  for (std::size_t index = 0; index < header.e_shnum; ++index) {
    ElfW(Shdr) dynamic;
    ElfW(Shdr) strings;
    if (!read_at(bytes, header.e_shoff + index * header.e_shentsize, dynamic) || dynamic.sh_type != SHT_DYNAMIC ||
        !read_at(bytes, header.e_shoff + dynamic.sh_link * header.e_shentsize, strings))
      continue;
    ElfW(Dyn) entry;
    for (std::size_t at = dynamic.sh_offset; read_at(bytes, at, entry) && entry.d_tag != DT_NULL; at += sizeof entry) {
      if (entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH)
        continue;
      const std::size_t start = strings.sh_offset + entry.d_un.d_val;
      const std::string list = bytes.substr(start, bytes.find('\0', start) - start);
      std::size_t from = 0;
      for (std::size_t colon; (colon = list.find(':', from)) != std::string::npos; from = colon + 1)
        entries.push_back(list.substr(from, colon - from));
      entries.push_back(list.substr(from));
    }
  }
  return entries;
}

TEST(LibraryPathTest, SearchPathIsTheProgramsOwnFolderOnly)
{
  // No build folder, no empty or relative entry: nothing the user's current
  // folder or the build tree holds can replace a library.
  EXPECT_EQ(search_path_entries(INTEGRAL_PROGRAM), std::vector<std::string>{"$ORIGIN"});
}

TEST(LibraryPathTest, RunsFromAFolderHoldingADecoyCLibrary)
{
  char directory_template[] = "/tmp/integral-decoy-XXXXXX";
  ASSERT_NE(mkdtemp(directory_template), nullptr);
  const std::string directory = directory_template;
  const std::string decoy = directory + "/libc.so.6";
  const int fd = open(decoy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "not a library\n", 14), 14);
  close(fd);

  ProgramOptions options;
  options.working_directory = directory;
  const ProgramRun run = run_program(options);
  unlink(decoy.c_str());
  rmdir(directory.c_str());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, pause_text + result_line);
}

} // namespace
