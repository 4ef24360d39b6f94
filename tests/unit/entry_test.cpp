/*
 * Checks log lines, the paths derived from the home folder, the redirection of output into the log
 * file, and the records left by panics and fatal signals. Work that would replace the test
 * process's streams, change its user or end it runs in a forked child, and the parent then judges
 * the exit status and the files left behind. Children leave through _exit, which runs no
 * destructors or exit handlers, so the fixtures copied by fork are not torn down twice. Status 3
 * reports a failed setup step, 7 in the panic tests means that the process survived, and 101 is
 * the expected status of a fatal ending.
 */
#include <algorithm>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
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
    // The two paths differ without a home: the log falls back to /tmp, while the configuration
    // folder has no fallback and comes back empty.
    bool ok = !home_dir() && log_file_path() == "/tmp/Talvane.log" && !config_base_dir();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop to a user without a home";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// An empty HOME must count as unset; taken literally, it would turn the log path into a relative
// one. The expected folder is read from the password database separately.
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
  // The text already present shows whether the redirection appends or truncates.
  testing::write_text(path, "earlier\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(STDIN_FILENO);
    // Descriptor 0 was closed just before, and POSIX hands out the lowest free number, so the next
    // file opened would take the place of standard input. The redirection has to work from such a
    // start too.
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

// What stands at the log's path, and the umask, decide how the program
// starts logging. Each case runs in a child whose streams go to a file of
// its own: a log that is opened takes both streams; anything but our
// regular file leaves them where they were, with one line saying why, and
// is neither written nor waited on.
TEST(Redirect, TheLogFileIsOpenedSafely) {
  namespace stdfs = std::filesystem;
  // Describes what the test puts at the log's path before the child starts.
  enum class Place { Nothing, File0644, FifoWithoutReader, FifoWithReader, Link, DanglingLink, Folder };
  struct Case {
    const char* name;
    Place place;
    mode_t umask;
    const char* why;  // empty: the log is opened
  };
  // The umasks show that the final mode cannot depend on the creation call alone. With 0277, a
  // file requested as 0600 would come out as 0600 & ~0277 = 0400, and a folder requested as 0700
  // as 0500, yet 0600 and 0700 are expected below.
  const Case cases[] = {
      {"nothing there, umask 022", Place::Nothing, 022, ""},
      {"nothing there, umask 0", Place::Nothing, 0, ""},
      {"nothing there, umask 077", Place::Nothing, 077, ""},
      {"nothing there, umask 0277", Place::Nothing, 0277, ""},
      {"an earlier log of mode 0644", Place::File0644, 022, ""},
      {"a FIFO without a reader", Place::FifoWithoutReader, 022, "канал (FIFO)"},
      {"a FIFO with a reader", Place::FifoWithReader, 022, "канал (FIFO)"},
      {"a link to another file", Place::Link, 022, "символическая ссылка"},
      {"a dangling link", Place::DanglingLink, 022, "символическая ссылка"},
      {"a folder", Place::Folder, 022, "каталог"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const auto log = log_file_path();
    const auto other = home.path() / "elsewhere.txt";
    const auto streams = home.path() / "streams";
    int reader = -1;
    // With nothing in place even the parent folders are missing, so the program has to create them
    // itself.
    if (c.place != Place::Nothing) stdfs::create_directories(log.parent_path());
    switch (c.place) {
      case Place::Nothing: break;
      case Place::File0644:
        testing::write_text(log, "earlier\n");
        ::chmod(log.c_str(), 0644);
        break;
      case Place::FifoWithoutReader: ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); break;
      case Place::FifoWithReader:
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        // O_NONBLOCK lets this open return without a writer. Once a reader exists, opening the
        // FIFO for writing would succeed, so the refusal has to come from the kind of file and not
        // from a failed open.
        reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        break;
      case Place::Link:
        testing::write_text(other, "someone else's\n");
        stdfs::create_symlink(other, log);
        break;
      case Place::DanglingLink: stdfs::create_symlink(other, log); break;
      case Place::Folder: stdfs::create_directories(log); break;
    }

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(10);  // a start held up by the log ends here, as a failure
      ::umask(c.umask);
      // The child's streams are pointed at this file before the redirection, so whatever the log
      // does not take over lands here and not in the test output.
      int fd = ::open(streams.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
      // The same two lines are written whether or not this succeeds, and where they end up shows
      // which file the streams lead to.
      bool redirected = redirect_output_to_log(log);
      (void)!::write(STDOUT_FILENO, "out\n", 4);
      log_line("tray", "строка");
      ::_exit(redirected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // If the alarm fires, SIGALRM kills the child, so it has not exited normally and the check
    // fails instead of the whole run hanging.
    ASSERT_TRUE(WIFEXITED(status)) << "the start was held up or crashed: " << status;
    const std::string written = "out\n[tray] строка\n";

    if (*c.why == '\0') {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(read_text(log), (c.place == Place::File0644 ? "earlier\n" : "") + written);
      EXPECT_EQ(read_text(streams), "");
      struct stat st{};
      ASSERT_EQ(::lstat(log.c_str(), &st), 0);
      // The mask drops the file type and keeps the permission bits. The earlier log of mode 0644
      // is held to 0600 as well, so opening an existing file must narrow its mode.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      // Folder modes are checked only here because in the other opened case the test made the
      // folders itself.
      if (c.place == Place::Nothing) {
        for (const auto& folder : {home.path() / "Library", log.parent_path()}) {
          ASSERT_EQ(::stat(folder.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        }
      }
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = read_text(streams);
    // The text splits at the first newline: the refusal message before it, and after it exactly
    // the two lines the child wrote. The equality below thus also rules out a second message.
    const auto line_end = text.find('\n');
    ASSERT_NE(line_end, std::string::npos) << text;
    const std::string line = text.substr(0, line_end);
    EXPECT_TRUE(line.starts_with("[log] журнал " + log.string() + " не открыт")) << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    EXPECT_EQ(text.substr(line_end + 1), written);

    struct stat st{};
    // lstat examines the entry itself without following a link.
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    switch (c.place) {
      case Place::FifoWithReader: {
        char byte;
        // The child is gone, so an untouched FIFO gives 0 for end of file; a positive count would
        // mean that a byte had been written. The case then falls through to share the check that
        // the FIFO is still there.
        EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO was written";
        ::close(reader);
        [[fallthrough]];
      }
      case Place::FifoWithoutReader: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
      case Place::Link: EXPECT_EQ(read_text(other), "someone else's\n"); break;
      // exists follows the link, so false means that nothing was created at the far end.
      case Place::DanglingLink: EXPECT_FALSE(stdfs::exists(other)) << "the link's target was created"; break;
      case Place::Folder: EXPECT_TRUE(stdfs::is_empty(log)); break;
      default: break;
    }
  }
}

TEST(Panic, RecordWithTextPayload) {
  TempHome home;
  auto path = home.path() / "panic.log";
  write_panic_record(path, "src/blocks/asr/asr.cpp:12:5", std::string("индекс вне границ\nвторая строка"));
  std::string text = read_text(path);
  EXPECT_TRUE(text.starts_with("[PANIC] panicked at src/blocks/asr/asr.cpp:12:5:\nиндекс вне границ\nвторая строка\n"))
      << text;
  // The blank line at the end separates one record from the next, which matters because the
  // message itself may span several lines.
  EXPECT_TRUE(text.ends_with("\n\n"));
}

TEST(Panic, RecordWithoutTextPayloadHasNoColon) {
  TempHome home;
  auto path = home.path() / "panic.log";
  write_panic_record(path, "a.cpp:1:2", std::nullopt);
  std::string text = read_text(path);
  // The newline directly after the location shows that the colon is left out when no message
  // follows.
  EXPECT_TRUE(text.starts_with("[PANIC] panicked at a.cpp:1:2\n")) << text;
}

// A panic record goes only into our regular file: never through a link,
// into a FIFO (nor waiting for its reader) or anything else there.
TEST(Panic, RecordOnlyIntoARegularFile) {
  TempHome home;
  const auto target = home.path() / "target.txt";
  const auto link = home.path() / "link.log";
  const auto dangling = home.path() / "dangling.log";
  const auto fifo = home.path() / "fifo.log";
  testing::write_text(target, "чужой\n");
  std::filesystem::create_symlink(target, link);
  std::filesystem::create_symlink(home.path() / "absent.txt", dangling);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // These calls run in the test process itself, so waiting for a FIFO reader would stall the run
  // here.
  for (const auto& path : {link, dangling, fifo}) write_panic_record(path, "a.cpp:1:2", std::string("сбой"));
  EXPECT_EQ(read_text(target), "чужой\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "absent.txt"));

  const auto fresh = home.path() / "fresh.log";
  // With a mask of 0 no permission bits are removed, so the mode found is the one the program
  // chose. The mask belongs to the whole process and is restored right after the call.
  const mode_t old = ::umask(0);
  write_panic_record(fresh, "a.cpp:1:2", std::string("сбой"));
  ::umask(old);
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Panic, ThreadPanicEndsOnlyThatThread) {
  TempHome home;
  auto path = home.path() / "Talvane.log";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    install_panic_hook(path);
    // One thread ends through panic and the other through an ordinary exception; both must be
    // recorded, and both joins must return for the child to reach status 7.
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
  // The record of the panic call names the source file of its caller, which is this one.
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
  // The uncaught case uses a bare std::thread, so the exception leads to std::terminate; the
  // record must still carry the exception's own text and not the generic terminate message. No
  // body is meant to return: if one did, the child would exit with 0.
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
    // Even SIGSEGV and SIGABRT must end in a normal exit, so the signal is turned into status 101
    // instead of killing the process.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 101) << c.name;
    std::string text = read_text(path);
    EXPECT_TRUE(text.starts_with("[PANIC] panicked at ")) << c.name << ": " << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
  }
}

// A panic record goes where the log goes: into the log file when it was
// opened, and nowhere when the system refused its path (4,096 bytes is one
// more than a path may have), never into a file of a shortened name nor
// into the streams the log would have replaced.
TEST(Panic, RecordGoesWhereTheLogGoesOrNowhere) {
  struct Ending {
    const char* name;
    void (*body)();
    // Expected exit status: 7 when a thread's panic leaves the process running, 101 when the
    // ending is fatal.
    int status;
    const char* message;
  };
  const Ending endings[] = {
      {"thread", [] { spawn_thread("worker", [] { panic("очередь пуста"); }).join(); }, 7, "очередь пуста"},
      {"terminate", [] { std::terminate(); }, 101, "std::terminate called"},
      {"segv", [] { ::raise(SIGSEGV); }, 101, "fatal signal SEGV"},
  };
  const std::string name = "Talvane.log";
  for (std::size_t length : {4095u, 4096u}) {
    for (const auto& ending : endings) {
      SCOPED_TRACE(fmt::format("{} bytes, {}", length, ending.name));
      testing::TempDir dir("panic");
      // The folder leaves room for a separator and the 11-byte name: 4095 - 11 - 1 = 4083 bytes,
      // and 4084 for the longer path. The assertion below confirms the total before anything
      // depends on it.
      const auto folder = testing::deep_folder(dir.path(), length - name.size() - 1);
      const auto log = folder / name;
      ASSERT_EQ(log.string().size(), length);
      const auto streams = dir / "streams";
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int fd = ::open(streams.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
        // The result is ignored because either outcome is expected, depending on the length. No
        // install_panic_hook call follows, so this call alone must settle where later records go.
        redirect_output_to_log(log);
        ending.body();
        ::_exit(7);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), ending.status);

      std::vector<std::string> files;
      // Listing the folder, rather than testing for the one expected name, also reveals a log
      // created under a shortened name.
      for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
      const std::string written = read_text(streams);
      if (length < 4096) {
        EXPECT_EQ(files, std::vector<std::string>{name});
        const std::string text = read_text(log);
        EXPECT_TRUE(text.starts_with("[PANIC] panicked at ")) << text;
        EXPECT_NE(text.find(ending.message), std::string::npos) << text;
        EXPECT_EQ(written, "");
      } else {
        EXPECT_EQ(files, std::vector<std::string>{});
        EXPECT_TRUE(written.starts_with("[log] журнал " + log.string() + " не открыт")) << written;
        // A single newline means that the refusal message is the whole output, so the panic left
        // no record in the streams.
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
      }
    }
  }
}

}  // namespace
}  // namespace talvane
