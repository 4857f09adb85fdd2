// The built program under an address-space limit (ulimit -v), set by a shell
// as a user would: it reserves only what the limit leaves and still computes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

// The pause's prompt and line end, then the result, as Windows-1251 bytes.
const std::string expected_out =
    "\xC4\xEB\xFF \xEF\xF0\xEE\xE4\xEE\xEB\xE6\xE5\xED\xE8\xFF \xED\xE0\xE6\xEC\xE8\xF2\xE5 "
    "\xEB\xFE\xE1\xF3\xFE \xEA\xEB\xE0\xE2\xE8\xF8\xF3 . . . \r\n"
    "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\x20\xE8\xED\xF2\xE5\xE3\xF0\xE0\xEB\xE0 3,1415927\r\n";
// The notice of emulation mode, alone on standard error.
const std::string expected_err = "\xD0\xE5\xE6\xE8\xEC\x20\xFD\xEC\xF3\xEB\xFF\xF6\xE8\xE8\r\n";

std::string read_all(int fd)
{
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

struct LimitedRun {
  int exit_status = -1;
  std::string out, err;
};

// sh -c 'ulimit -v LIMIT; exec integral' < /dev/null, both outputs to pipes.
LimitedRun run_under_limit(const std::string& limit)
{
  LimitedRun run;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  const std::string script = "ulimit -v " + limit + " && exec \"$0\"";
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char program[] = INTEGRAL_PROGRAM;
  char* argv[] = {shell, option, const_cast<char*>(script.c_str()), program, nullptr};
  pid_t child = 0;
  const bool started = posix_spawn(&child, shell, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A few bytes each: both fit in their pipes, so one read after the other cannot block the child.
  run.out = read_all(out_pipe[0]);
  run.err = read_all(err_pipe[0]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  if (started && waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exit_status = WEXITSTATUS(status);
  return run;
}

class AddressLimitTest : public testing::TestWithParam<const char*> {};

TEST_P(AddressLimitTest, ProgramComputesTheResult)
{
  if (under_address_sanitizer && std::string(GetParam()) != "unlimited")
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than these limits";
  const LimitedRun run = run_under_limit(GetParam());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, expected_out);
  EXPECT_EQ(run.err, expected_err);
}

// Limits in KiB, as ulimit -v takes them: about 60 MB and 100 MB, and none.
INSTANTIATE_TEST_SUITE_P(Limits, AddressLimitTest, testing::Values("60000", "100000", "unlimited"),
                         [](const auto& test_case) { return std::string(test_case.param); });

} // namespace
