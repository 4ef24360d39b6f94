// The bare whisper.cpp run built with whisper.cpp's own Release flags, for
// the recognition benchmarks (their build defines TALVANE_BARE_WHISPER, the
// path of the tools/bare_whisper program).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvane::bench_support {

// The bare run built with whisper.cpp's own Release flags: the program of
// tools/bare_whisper, kept running beside the benchmark so its runs can
// alternate with the benchmark's own.
class BareRelease {
 public:
  BareRelease(const std::string& model, int threads) {
    ::signal(SIGPIPE, SIG_IGN);  // a failed program shows as a failed read
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    const std::string thread_text = std::to_string(threads);
    std::string program = TALVANE_BARE_WHISPER;
    char* argv[] = {program.data(), const_cast<char*>(model.c_str()), const_cast<char*>(thread_text.c_str()), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    requests_ = ::fdopen(to_child[1], "w");
    replies_ = ::fdopen(from_child[0], "r");
  }
  ~BareRelease() {
    if (requests_) std::fclose(requests_);
    if (replies_) std::fclose(replies_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  BareRelease(const BareRelease&) = delete;
  BareRelease& operator=(const BareRelease&) = delete;

  // Milliseconds of one run on a file of raw samples; ends the benchmark
  // when the program fails. `text`, when given, receives what it recognised.
  double run(const std::string& samples_path, std::string* text = nullptr) {
    char line[65536];
    if (pid_ <= 0 || !requests_ || !replies_ || std::fprintf(requests_, "%s\n", samples_path.c_str()) < 0 ||
        std::fflush(requests_) != 0 || !std::fgets(line, sizeof line, replies_)) {
      std::fprintf(stderr, "the bare whisper.cpp program %s failed\n", TALVANE_BARE_WHISPER);
      std::exit(1);
    }
    char* rest = nullptr;
    const double ms = std::strtod(line, &rest);
    if (text) {
      *text = rest && *rest == '\t' ? rest + 1 : "";
      if (!text->empty() && text->back() == '\n') text->pop_back();
    }
    return ms;
  }

 private:
  pid_t pid_ = -1;
  FILE* requests_ = nullptr;
  FILE* replies_ = nullptr;
};

}  // namespace talvane::bench_support
