// talvane built for a test publisher: the application as it ships, except
// that it trusts the publisher key given on its command line, that its
// update endpoint is a loopback publisher serving the files of FOLDER
// (messages.json, models.json and their .sig files, read again before
// every pass of the two publisher loops), and that the loops' waits of
// minutes last one second. A model file FOLDER/NAME.bin present at start
// is served as /u/NAME.bin slowly (32 KiB every 200 ms) up to its last
// quarter, where the reply stalls until the application ends: a download
// of it stays in the middle for as long as a test looks.
//
// Usage: publisher_app PUBLIC_KEY_HEX FOLDER
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "blocks/messages/feed.h"
#include "blocks/model_notices/model_notices.h"
#include "lib/app_main.h"
#include "lib/block_seams.h"
#include "lib/config.h"
#include "support/publisher_server.h"

namespace {

std::filesystem::path folder;

talvane::testing::PublisherServer& publisher() {
  static talvane::testing::PublisherServer server;
  return server;
}

void publish_folder() {
  for (const char* name : {"messages.json", "messages.json.sig", "models.json", "models.json.sig"}) {
    std::ifstream in(folder / name, std::ios::binary);
    if (in) publisher().put(name, std::string(std::istreambuf_iterator<char>(in), {}));
    else publisher().remove(name);
  }
}

talvane::runtime::Task one_second(std::chrono::seconds) {
  co_await talvane::runtime::sleep_for(std::chrono::seconds(1));
  publish_folder();
}

std::int64_t no_jitter() { return 0; }

void serve_model_files() {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    talvane::testing::Reply reply{.status = 200, .body = bytes};
    reply.body_limit = bytes.size() * 3 / 4;
    reply.stall_after_limit = true;
    reply.chunk_bytes = 32 * 1024;
    reply.chunk_interval = std::chrono::milliseconds(200);
    publisher().server.route("GET", "/u/" + entry.path().filename().string(), reply);
  }
}

talvane::runtime::Task feed_loop(talvane::AppHandle app) {
  return talvane::message_feed_loop(talvane::MessageFeedLoop(talvane::publisher_env(app)), one_second, no_jitter);
}

talvane::runtime::Task notice_loop(talvane::AppHandle app) {
  return talvane::model_notice_loop(talvane::ModelNoticeLoop(talvane::publisher_env(app)), one_second, no_jitter);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: publisher_app PUBLIC_KEY_HEX FOLDER\n");
    return 2;
  }
  folder = argv[2];
  publish_folder();
  serve_model_files();
  talvane::Config config = talvane::load_config();
  config.update_endpoints = {publisher().endpoint()};
  if (auto saved = talvane::save_config(config); !saved) {
    std::fprintf(stderr, "publisher_app: config.json: %s\n", saved.error().c_str());
    return 1;
  }
  talvane::trust_publisher_key(argv[1]);
  talvane::block_seams().run_message_feed_loop = feed_loop;
  talvane::block_seams().run_model_notice_loop = notice_loop;
  talvane::prepare_runtime();
  talvane::app_main();
}
