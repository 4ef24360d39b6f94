// talvane built for a test publisher: the application as it ships, except
// that it trusts the publisher key given on its command line, that its
// message-feed loop fetches from a loopback publisher serving the files of
// FOLDER (messages.json and messages.json.sig, read again before every
// pass), and that the loop's waits of minutes last one second.
//
// Usage: publisher_app PUBLIC_KEY_HEX FOLDER
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "blocks/message_feed.h"
#include "lib/app_main.h"
#include "lib/block_seams.h"
#include "support/publisher_server.h"

namespace {

std::filesystem::path folder;

talvane::testing::PublisherServer& publisher() {
  static talvane::testing::PublisherServer server;
  return server;
}

void publish_folder() {
  for (const char* name : {"messages.json", "messages.json.sig"}) {
    std::ifstream in(folder / name, std::ios::binary);
    if (in) publisher().put(name, std::string(std::istreambuf_iterator<char>(in), {}));
    else publisher().remove(name);
  }
}

talvane::runtime::Task one_second(std::chrono::seconds) {
  co_await talvane::runtime::sleep_for(std::chrono::seconds(1));
  publish_folder();
}

talvane::runtime::Task feed_loop(talvane::AppHandle app) {
  talvane::PublisherEnv env = talvane::publisher_env(app);
  env.endpoints = [] { return std::vector<std::string>{publisher().endpoint()}; };
  return talvane::message_feed_loop(talvane::MessageFeedLoop(env), one_second, [] { return std::int64_t{0}; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: publisher_app PUBLIC_KEY_HEX FOLDER\n");
    return 2;
  }
  folder = argv[2];
  talvane::trust_publisher_key(argv[1]);
  publish_folder();
  talvane::block_seams().run_message_feed_loop = feed_loop;
  talvane::prepare_runtime();
  talvane::app_main();
}
