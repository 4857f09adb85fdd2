// Where the built program loads its libraries from: its runtime library
// beside itself, everything else from the system's paths, whatever the
// current folder holds.
#include "program_texts.h"
#include "run_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty or relative entry in the program's search path would load the
// decoy; scripts/packages.sh checks the installed program's entries with readelf.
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
