/*
 * Starts Xvfb as a child process before the tests and points DISPLAY at it, then stops it after
 * them. The first request for GTK work starts a thread that initialises GTK and runs its main
 * loop; later requests share it. A failed start of either is kept as state and reported to
 * callers, so tests can skip or fail on it. GTK must go first at the end, since it is a client of
 * that server.
 */
#include "x11/x11_environment.h"

#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "platform/shell/gtk_shell.h"

namespace talvane::testing {
namespace {

// Xvfb picks a free display number itself and writes it to the descriptor
// given with -displayfd once it accepts connections. -noreset: the server
// would otherwise reset, refusing connections for a moment, each time the
// last client of a test leaves.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) {
      why_ = "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test program that was killed
      ::close(fds[0]);
      int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      // A descriptor from pipe() stays open across exec, so the same number is valid inside Xvfb.
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      why_ = "fork failed";
      return;
    }
    // The parent's write end is closed by now, so a child that exits early ends the read at once
    // instead of using up the timeout. The 15 seconds apply to each byte; "99" and a newline give
    // ":99".
    std::string number;
    pollfd wait_for{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait_for, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start (is it installed?)";
      stop();
      return;
    }
    display_ = ":" + number;
  }
  ~Xvfb() { stop(); }

  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }

 private:
  void stop() {
    // Makes a second call harmless, and keeps -1 away from kill(), which would signal every
    // process it may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

class GtkThread {
 public:
  GtkThread() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([&started] {
      bool ok = gtk_init_check(nullptr, nullptr);
      started.set_value(ok);
      if (ok) gtk_main();
    });
    // Blocks until the thread has reported, which keeps the captured reference to the local
    // promise valid. After a failed start the thread ends by itself and is joined here, so the
    // destructor has nothing left to do.
    ok_ = ready.get();
    if (!ok_) thread_.join();
  }
  ~GtkThread() {
    if (!ok_) return;
    post([] { gtk_main_quit(); });
    thread_.join();
  }
  bool ok() const { return ok_; }

  void post(std::function<void()> work) { shell::post_to_main_loop(std::move(work)); }

 private:
  std::thread thread_;
  bool ok_ = false;
};

std::unique_ptr<Xvfb> server;
std::mutex gtk_lock;
std::unique_ptr<GtkThread> gtk;

GtkThread* gtk_thread() {
  if (test_display().empty()) return nullptr;
  std::lock_guard guard(gtk_lock);
  // A GtkThread that failed to start stays in place, so later calls get nullptr without another
  // attempt.
  if (!gtk) gtk = std::make_unique<GtkThread>();
  return gtk->ok() ? gtk.get() : nullptr;
}

class X11Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = std::make_unique<Xvfb>();
    if (!server->display().empty()) ::setenv("DISPLAY", server->display().c_str(), 1);
  }
  void TearDown() override {
    gtk.reset();  // before its display goes
    server.reset();
  }
};

}  // namespace

const std::string& test_display() {
  static const std::string none;
  return server ? server->display() : none;
}

const std::string& why_no_display() {
  static const std::string not_started = "the test environment did not start Xvfb";
  return server ? server->why() : not_started;
}

bool post_to_gtk(std::function<void()> work) {
  GtkThread* thread = gtk_thread();
  if (!thread) return false;
  thread->post(std::move(work));
  return true;
}

bool run_on_gtk(const std::function<void()>& work) {
  // std::function needs a copyable callable and a promise is not one, hence the shared pointer. It
  // also keeps the promise alive while set_value finishes on the GTK thread, even if the waiting
  // caller has already returned. `work` can be captured by reference because this call outlasts
  // it.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!post_to_gtk([&work, done] {
        work();
        done->set_value();
      }))
    return false;
  finished.wait();
  return true;
}

}  // namespace talvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new talvane::testing::X11Environment);
  // SetUp and TearDown run inside this call, around the tests; GoogleTest owns and deletes the
  // environment.
  return RUN_ALL_TESTS();
}
