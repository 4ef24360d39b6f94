#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/app_main.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/paths.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::read_text;
using testing::TempHome;

TEST(LogLine, OneLinePerCall) {
  testing::LogCapture log;
  log_line("asr", "модель загружена");
  logf("models", "{} v{}", "a", 2);
  EXPECT_EQ(log.text(), "[asr] модель загружена\n[models] a v2\n");
}

TEST(LogPath, FollowsHome) {
  TempHome home;
  EXPECT_EQ(log_file_path(), home.path() / "Library/Logs/Talvane.log");
  EXPECT_EQ(config_base_dir(), home.path() / "Library/Application Support/Talvane");
}

TEST(LogPath, FallsBackToTmpWithoutAnyHome) {
  // Run in a child whose user has no password-database home.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("HOME");
    // A uid with no passwd entry.
    if (::setuid(54321) != 0 && ::getuid() == 0) ::_exit(3);
    bool ok = !home_dir() && log_file_path() == "/tmp/Talvane.log" && !config_base_dir();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop to a user without a home";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LogPath, EmptyHomeUsesPasswordDatabase) {
  TempHome home;
  ::setenv("HOME", "", 1);
  const struct passwd* entry = ::getpwuid(::getuid());
  if (!entry || !entry->pw_dir || !*entry->pw_dir) GTEST_SKIP() << "this user has no password-database home";
  EXPECT_EQ(home_dir(), std::filesystem::path(entry->pw_dir));
  EXPECT_EQ(log_file_path(), std::filesystem::path(entry->pw_dir) / "Library/Logs/Talvane.log");
}

TEST(Redirect, AppendsBothStreamsAndCreatesDirectories) {
  TempHome home;
  auto path = log_file_path();
  testing::write_text(path, "earlier\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(STDIN_FILENO);
    prepare_runtime();
    bool ok = redirect_output_to_log(path);
    (void)!::write(STDOUT_FILENO, "out\n", 4);
    log_line("tray", "строка");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(path), "earlier\nout\n[tray] строка\n");
}

TEST(Redirect, UnopenableLogLeavesStreamsAlone) {
  TempHome home;
  std::filesystem::create_directories(log_file_path());  // a directory in the file's place
  auto streams = home.path() / "streams";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Both streams go to one file of our own; after the failed redirection
    // they must still be that file.
    int fd = ::open(streams.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
    bool redirected = redirect_output_to_log(log_file_path());
    (void)!::write(STDOUT_FILENO, "out\n", 4);
    (void)!::write(STDERR_FILENO, "err\n", 4);
    ::_exit(redirected ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(streams), "out\nerr\n");
  EXPECT_TRUE(std::filesystem::is_directory(log_file_path()));
  EXPECT_TRUE(std::filesystem::is_empty(log_file_path()));
}

TEST(Panic, RecordWithTextPayload) {
  TempHome home;
  auto path = home.path() / "panic.log";
  write_panic_record(path, "src/blocks/asr/asr.cpp:12:5", std::string("индекс вне границ\nвторая строка"));
  std::string text = read_text(path);
  EXPECT_TRUE(text.starts_with("[PANIC] panicked at src/blocks/asr/asr.cpp:12:5:\nиндекс вне границ\nвторая строка\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n\n"));
}

TEST(Panic, RecordWithoutTextPayloadHasNoColon) {
  TempHome home;
  auto path = home.path() / "panic.log";
  write_panic_record(path, "a.cpp:1:2", std::nullopt);
  std::string text = read_text(path);
  EXPECT_TRUE(text.starts_with("[PANIC] panicked at a.cpp:1:2\n")) << text;
}

TEST(Panic, ThreadPanicEndsOnlyThatThread) {
  TempHome home;
  auto path = home.path() / "Talvane.log";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    install_panic_hook(path);
    auto t = spawn_thread("worker", [] { panic("очередь пуста"); });
    t.join();
    auto t2 = spawn_thread("worker2", [] { throw std::runtime_error("сеть"); });
    t2.join();
    ::_exit(7);  // the process lives on
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::string text = read_text(path);
  EXPECT_NE(text.find("[PANIC] panicked at "), std::string::npos);
  EXPECT_NE(text.find("entry_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find(":\nочередь пуста\n"), std::string::npos);
  EXPECT_NE(text.find(":\nсеть\n"), std::string::npos);
}

TEST(Panic, FatalEndingsExitWith101) {
  struct Case {
    const char* name;
    void (*body)();
    const char* message;
  };
  const Case cases[] = {
      {"terminate", [] { std::terminate(); }, "std::terminate called"},
      {"uncaught", [] { std::thread([] { throw std::runtime_error("неперехваченное"); }).join(); }, "неперехваченное"},
      {"segv", [] { ::raise(SIGSEGV); }, "fatal signal SEGV"},
      {"abort", [] { std::abort(); }, "fatal signal ABRT"},
  };
  for (const auto& c : cases) {
    TempHome home;
    auto path = home.path() / "Talvane.log";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      install_panic_hook(path);
      c.body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 101) << c.name;
    std::string text = read_text(path);
    EXPECT_TRUE(text.starts_with("[PANIC] panicked at ")) << c.name << ": " << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace talvane
