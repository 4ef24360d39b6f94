// notary and herald as the publisher runs them: every output line and exit
// code, the key and signature files, and herald agreeing with the
// application on one corpus of feeds.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blocks/herald_cli.h"
#include "blocks/messages/feed.h"
#include "blocks/messages/messages.h"
#include "support/feed_fixtures.h"
#include "support/publisher_server.h"
#include "support/run_program.h"
#include "support/skin_fixtures.h"
#include "support/temp_home.h"

using namespace talvane;
using talvane::testing::feed_json;
using talvane::testing::PublisherServer;
using talvane::testing::message_json;
using talvane::testing::read_text;
using talvane::testing::run_program;
using talvane::testing::TempDir;
using talvane::testing::write_text;

namespace {

// Runs the publisher's command-line tools as child processes and compares their exit codes, output
// and files with exact expectations. Tests usually make a key with notary, sign a document in a
// temporary directory, then check the result with herald or the application's own feed parser.
// Feeds signed with such a key are checked by calling herald's code in this process, where the
// public key can be passed in; the herald program uses the key it was built with. The program
// paths come from macros that the build must define.
const std::string kNotary = TALVANE_NOTARY_PROGRAM;
const std::string kHerald = TALVANE_HERALD_PROGRAM;
const std::string kVarnish = TALVANE_VARNISH_PROGRAM;

mode_t current_umask() {
  // The umask can only be read by setting it, so it is cleared and put back at once. A file
  // created by another thread in between would get the wrong mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A final newline adds no extra element, while blank lines inside the text are kept: "a\n\nb\n"
// gives three elements.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A key made by notary itself; returns its public key text.
std::string keygen(const std::filesystem::path& path) {
  auto run = run_program(kNotary, {"keygen", "--out", path.string()});
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(run.status, 0) << run.err;
  auto out = lines(run.out);
  // The public key stands alone on the third line. Any other number of lines gives an empty key,
  // so later checks against it fail.
  return out.size() == 3 ? out[2] : "";
}

struct HeraldRun {
  int status;
  std::string out, err;
};

// Calls herald's entry point directly with `key` as the trusted public key and collects both
// streams, so a test can accept feeds signed by a key made moments ago.
HeraldRun herald_check(const std::vector<std::string>& args, const std::string& key) {
  std::ostringstream out, err;
  int status = herald::run(args, key, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace

TEST(Notary, UsageAndUnknownCommand) {
  auto bare = run_program(kNotary, {});
  EXPECT_EQ(bare.status, 0);
  auto usage = lines(bare.out);
  // Fatal, because the lines below index up to element 14.
  ASSERT_EQ(usage.size(), 15u);
  EXPECT_EQ(usage[0], "notary — подпись файлов издателя Talvane (models.json / messages.json)");
  EXPECT_EQ(usage[1], "");
  EXPECT_EQ(usage[14], "        без приватного ключа.");
  EXPECT_TRUE(bare.out.ends_with("\n"));
  // An unknown command prints the same usage on standard output, but ends with 1 instead of 0.
  auto other = run_program(kNotary, {"help"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, bare.out);
}

TEST(Notary, KeygenWritesAPrivateSeedAndNeverReplacesAKey) {
  TempDir dir("notary");
  // Neither `a` nor `b` exists yet, so keygen has to create the parent folders.
  auto path = dir / "a" / "b" / "publisher.key";
  auto run = run_program(kNotary, {"keygen", "--out", path.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  auto out = lines(run.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "Приватный ключ записан: " + path.string() + " (0600, СЕКРЕТ — в репо не класть; копия вне машины)");
  EXPECT_EQ(out[1], "Публичный ключ (hex) — вшить в MODELS_PUBKEY_HEX (blocks/model_store):");
  EXPECT_EQ(out[2].size(), 64u);
  auto seed = read_text(path);
  EXPECT_EQ(seed.size(), 65u);
  // The first character that is not a lowercase hex digit is at index 64, so the file is 64 digits
  // followed by one more byte, 65 in all.
  EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), 64u);
  // The newline is cut off the seed first, so that the digits are found wherever they might appear
  // in the output.
  EXPECT_EQ(run.out.find(seed.substr(0, 64)), std::string::npos) << "the secret was printed";
  struct stat st{};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second run on the same path must fail and leave the first key byte for byte as it was.
  auto again = run_program(kNotary, {"keygen", "--out", path.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "[notary] " + path.string() +
                           " уже существует — НЕ перезаписываю (ротация ключа ломает проверку у всех установок)\n");
  EXPECT_EQ(read_text(path), seed);
  // An empty file counts as an existing key too. `read_text` returns "<missing>" for an absent
  // file, so the check below also shows that it was not deleted.
  write_text(dir / "empty", "");
  EXPECT_EQ(run_program(kNotary, {"keygen", "--out", (dir / "empty").string()}).status, 1);
  EXPECT_EQ(read_text(dir / "empty"), "");

  auto no_path = run_program(kNotary, {"keygen", "--out"});
  EXPECT_EQ(no_path.status, 1);
  EXPECT_EQ(no_path.err, "keygen: укажите --out PATH\n");
}

// One signature made with the good key serves as the reference; every accepted spelling of that
// key must reproduce it exactly.
TEST(Notary, SignReadsTheKeyStrictlyAndWritesA129ByteSignature) {
  TempDir dir("notary");
  auto key = dir / "k";
  std::string public_hex = keygen(key);
  auto seed = read_text(key).substr(0, 64);
  auto doc = dir / "messages.json";
  write_text(doc, feed_json(1, {}));

  // An unknown flag is passed over without taking the next argument as its value, and a second
  // positional argument is ignored: `doc` is what gets signed.
  auto run = run_program(kNotary, {"sign", "--key", key.string(), "--later", doc.string(), "ignored"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Подпись (Ed25519, hex) записана: " + doc.string() + ".sig\nПубличный ключ (hex): " + public_hex + "\n");
  auto sig = read_text(doc.string() + ".sig");
  // An Ed25519 signature is 64 bytes, so 128 hex digits and a newline.
  EXPECT_EQ(sig.size(), 129u);
  // Ed25519 is deterministic: the same key and document give the same signature. The comparisons
  // with `sig` further down rely on this.
  ASSERT_EQ(run_program(kNotary, {"sign", "--key", key.string(), doc.string()}).status, 0);
  EXPECT_EQ(read_text(doc.string() + ".sig"), sig);
  EXPECT_TRUE(messages::verify_and_parse_feed(read_text(doc), sig, public_hex));

  std::string upper = seed;
  // The cast to unsigned char is needed because `std::toupper` is undefined for negative values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct KeyCase {
    std::string text;
    std::string err;  // empty: signs
  };
  std::string k = (dir / "case").string();
  // Upper case and surrounding white space are accepted. 63 digits fail as an odd length, and 66
  // digits decode to 33 bytes, one too many. "é" takes two bytes in UTF-8, so with two digits
  // removed the length stays 64 and the failure is about the digits. A lone 0xff byte is not valid
  // UTF-8 and fails earlier, while the key file is being read.
  std::vector<KeyCase> cases = {
      {upper, ""},
      {"\n\n  " + seed + "\n\n", ""},
      {seed.substr(0, 63), "[notary] ключ " + k + ": нечётная длина hex-строки"},
      {seed + "ab", "[notary] ключ должен быть 64 hex-символа (32 байта), в файле 33 байт"},
      {"zz" + seed.substr(2), "[notary] ключ " + k + ": битый hex: "},
      {"+" + seed.substr(1), "[notary] ключ " + k + ": битый hex: "},
      {"é" + seed.substr(2), "[notary] ключ " + k + ": битый hex: "},
      {"\xff" + seed.substr(1), "[notary] не читаю ключ " + k + ": "},
  };
  for (const auto& c : cases) {
    write_text(k, c.text);
    auto r = run_program(kNotary, {"sign", "--key", k, doc.string()});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.text << r.err;
      EXPECT_EQ(read_text(doc.string() + ".sig"), sig);
    } else {
      EXPECT_EQ(r.status, 1) << c.text;
      // Only the start is compared, because some expected messages end where a detail of the cause
      // follows.
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
  }
  EXPECT_EQ(run_program(kNotary, {"sign", doc.string()}).err, "sign: укажите --key PATH (приватный ключ от keygen)\n");
  // A trailing `--key` without a value cancels the one given before it, so the run ends as if no
  // key had been named.
  EXPECT_EQ(run_program(kNotary, {"sign", "--key", key.string(), "--key"}).err,
            "sign: укажите --key PATH (приватный ключ от keygen)\n");
  EXPECT_EQ(run_program(kNotary, {"sign", "--key", key.string()}).err,
            "sign: укажите путь к models.json или messages.json\n");
  EXPECT_TRUE(run_program(kNotary, {"sign", "--key", key.string(), (dir / "none").string()})
                  .err.starts_with("[notary] не читаю " + (dir / "none").string() + ": "));
}

// Whatever stands at FILE.sig is replaced by a new file, never opened or
// followed: a FIFO does not hold the run, a link's target stays as it was.
// The guard only keeps a hang from stalling the suite.
TEST(Notary, SignReplacesWhateverStandsAtTheSignatureName) {
  TempDir dir("notary-sig");
  auto key = dir / "k";
  keygen(key);
  auto doc = dir / "models.json";
  write_text(doc, R"({"models":[]})");
  const std::string sig_path = doc.string() + ".sig";
  ASSERT_EQ(run_program(kNotary, {"sign", "--key", key.string(), doc.string()}).status, 0);
  // The reference signature, made while nothing stood at the name. Each case below must end with
  // the same bytes there.
  const std::string sig = read_text(sig_path);
  const auto victim = dir / "victim.txt";

  struct Case {
    std::string name;
    // Puts the obstacle at `sig_path`. An ASSERT inside it leaves only the lambda, not the test.
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(sig_path.c_str(), 0600), 0); }},
      {"a link to another file", [&] { ASSERT_EQ(::symlink(victim.c_str(), sig_path.c_str()), 0); }},
      {"a dangling link", [&] { ASSERT_EQ(::symlink((dir / "nowhere").c_str(), sig_path.c_str()), 0); }},
      {"a file of another mode", [&] {
         // The old file has mode 0600, so the mode check below can tell a new file from one
         // rewritten in place.
         write_text(sig_path, "old signature");
         ASSERT_EQ(::chmod(sig_path.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, since `mkfifo` and `symlink` fail on an existing name.
    // For a link this removes the link, not its target.
    std::filesystem::remove(sig_path);
    write_text(victim, "not a signature");
    c.plant();
    auto r = run_program(kNotary, {"sign", "--key", key.string(), doc.string()}, std::chrono::seconds(20));
    EXPECT_FALSE(r.killed) << "did not end";
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st{};
    // `lstat` rather than `stat`, which would follow a link and report its target as a regular
    // file.
    ASSERT_EQ(::lstat(sig_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The child inherits this process's umask: with 022 the mode is 0644, with 077 it is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~current_umask());
    EXPECT_EQ(read_text(sig_path), sig);
    EXPECT_EQ(read_text(victim), "not a signature");
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    // No temporary file stays behind.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
      ++entries;
    }
    EXPECT_EQ(entries, 4u);  // the key, the document, its signature, the victim
  }
}

TEST(Herald, UsageExitCodesAndCommandLine) {
  auto bare = run_program(kHerald, {});
  EXPECT_EQ(bare.status, 0);
  auto usage = lines(bare.out);
  ASSERT_EQ(usage.size(), 11u);
  EXPECT_EQ(usage[0], "herald — безопасная проверка подписанной ленты сообщений Talvane");
  EXPECT_EQ(usage[10], "        Ошибка → ненулевой код выхода. Ничего не пишет и не публикует.");
  auto help = run_program(kHerald, {"help"});
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, bare.out);
  EXPECT_EQ(run_program(kHerald, {"check"}).err, "[herald] check: укажите путь к messages.json\n");
  // A bare `--` is refused like any unknown flag; it does not mark the end of the options.
  for (std::string flag : {"--x", "--"}) {
    auto r = run_program(kHerald, {"check", "f.json", flag});
    // Unknown flags and unreadable files end with 2, while a refused feed or a file over its size
    // cap ends with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "[herald] неизвестный флаг " + flag + "\n");
  }
  auto missing = run_program(kHerald, {"check", "/nonexistent/messages.json"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.err.starts_with("[herald] не читаю /nonexistent/messages.json: ")) << missing.err;
}

// The feed is signed with a fresh key, so the signature itself is good, but it does not belong to
// the key the program was built with. The separate herald process is run here because
// `herald_check` would replace that key.
TEST(Herald, TheBuiltInKeyOfADefaultBuildRefusesEveryFeed) {
  TempDir dir("herald");
  auto key = dir / "k";
  keygen(key);
  auto doc = dir / "messages.json";
  write_text(doc, feed_json(1, {}));
  ASSERT_EQ(run_program(kNotary, {"sign", "--key", key.string(), doc.string()}).status, 0);
  auto r = run_program(kHerald, {"check", doc.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[herald] ЛЕНТА ОТКЛОНЕНА: messages: подпись ленты не подтверждена — отклонена\n");
}

TEST(Herald, SizesAndTheSignatureFile) {
  TempDir dir("herald");
  auto key = dir / "k";
  std::string public_hex = keygen(key);
  auto doc = (dir / "messages.json").string();
  // The ids are out of alphabetical order on purpose for the output check: herald lists them in
  // feed order, b before a.
  std::string base = feed_json(3, {message_json("b"), message_json("a")});
  // Pads the feed to exactly 65,536 bytes, the largest size accepted. Newlines after the JSON are
  // white space to the parser, but they belong to the signed bytes, so the padding comes before
  // signing.
  write_text(doc, base + std::string(65'536 - base.size(), '\n'));
  ASSERT_EQ(run_program(kNotary, {"sign", "--key", key.string(), doc}).status, 0);
  auto ok = herald_check({"check", doc}, public_hex);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "revision: 3\nсообщений: 2\n  id: b\n  id: a\n");

  // --sig last resets to the default; a one-dash argument is a second positional.
  EXPECT_EQ(herald_check({"check", "--sig", "/nope", doc, "--sig"}, public_hex).status, 0);
  EXPECT_EQ(herald_check({"check", doc, "-x"}, public_hex).status, 0);
  auto sig = read_text(doc + ".sig");
  // White space on both sides of the signature is ignored; this file is 135 bytes, well below the
  // cap.
  write_text(dir / "spaced.sig", "  \n" + sig + "  \n");
  EXPECT_EQ(herald_check({"check", "--sig", (dir / "spaced.sig").string(), doc, "ignored"}, public_hex).status, 0);

  // 129 bytes and 384 spaces make 513, one over the cap. The size alone decides, although the
  // signature inside is good.
  write_text(dir / "513.sig", sig + std::string(513 - sig.size(), ' '));
  auto long_sig = herald_check({"check", doc, "--sig", (dir / "513.sig").string()}, public_hex);
  EXPECT_EQ(long_sig.status, 1);
  EXPECT_EQ(long_sig.err, "[herald] " + (dir / "513.sig").string() + " — 513 байт больше 512, не похоже на подпись\n");
  // 383 spaces make exactly 512, which is still accepted.
  write_text(dir / "512.sig", sig + std::string(512 - sig.size(), ' '));
  EXPECT_EQ(herald_check({"check", doc, "--sig", (dir / "512.sig").string()}, public_hex).status, 0);
  // A byte that is not valid UTF-8 is reported as a signature that does not verify, not as an
  // unreadable file, so the exit code is 1 rather than 2.
  write_text(dir / "latin.sig", "\xff" + sig);
  auto latin = herald_check({"check", doc, "--sig", (dir / "latin.sig").string()}, public_hex);
  EXPECT_EQ(latin.status, 1);
  EXPECT_EQ(latin.err, "[herald] ЛЕНТА ОТКЛОНЕНА: messages: подпись ленты не подтверждена — отклонена\n");

  // The signature beside the document still covers the shorter text. Getting the size message
  // instead of a signature error shows that the size is checked first.
  write_text(doc, base + std::string(65'537 - base.size(), '\n'));
  auto big = herald_check({"check", doc}, public_hex);
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err, "[herald] " + doc + " — 65537 байт больше 64 КиБ, отклонено до парсинга\n");
}

TEST(Herald, AcceptsExactlyWhatTheApplicationAccepts) {
  TempDir dir("herald");
  auto key = dir / "k";
  std::string public_hex = keygen(key);
  // Mixes plain feeds with edge cases: revision 0, a repeated id, an extra field in `cta`, another
  // `cta` kind, an array in place of the object and text after the JSON. No verdict is written
  // down, since the application's own answer is the expected one.
  std::vector<std::string> corpus = {
      feed_json(1, {}),
      feed_json(2, {message_json("a", 2), message_json("b", 1)}),
      feed_json(0, {}),
      feed_json(1, {message_json("a"), message_json("a")}),
      R"({"schema":1,"revision":1,"messages":[{"id":"a","priority":0,"title":"t","body":"b","start_at":0,"end_at":1,"cta":{"kind":"open_updates","x":1}}]})",
      R"({"schema":1,"revision":1,"messages":[{"id":"a","priority":0,"title":"t","body":"b","start_at":0,"end_at":1,"cta":{"kind":"open_appearance"}}]})",
      R"([1,5,[]])",
      R"({"schema":1,"revision":1} trailing)",
  };
  auto doc = (dir / "messages.json").string();
  for (const auto& feed : corpus) {
    write_text(doc, feed);
    // Notary signs bytes and does not require a valid feed, so even malformed entries carry a good
    // signature and the verdict depends on the content.
    ASSERT_EQ(run_program(kNotary, {"sign", "--key", key.string(), doc}).status, 0);
    auto app = messages::verify_and_parse_feed(read_text(doc), read_text(doc + ".sig"), public_hex);
    auto tool = herald_check({"check", doc}, public_hex);
    // Compares the two verdicts with each other. A change that makes both accept or refuse a feed
    // passes here; one that moves only one of them fails.
    EXPECT_EQ(tool.status == 0, app.has_value()) << feed;
    if (!app) {
      // The reason must match as well: herald prints the application's error text after its own
      // prefix.
      EXPECT_EQ(tool.err, "[herald] ЛЕНТА ОТКЛОНЕНА: " + app.error() + "\n");
    }
  }
}

TEST(PublisherChain, KeygenSignCheckServeAndTheApplicationShowsTheMessage) {
  TempDir dir("chain");
  auto key = dir / "publisher.key";
  std::string public_hex = keygen(key);
  auto doc = (dir / "messages.json").string();
  write_text(doc, feed_json(4, {message_json("welcome", 2, "Привет", "Новая версия")}));
  ASSERT_EQ(run_program(kNotary, {"sign", "--key", key.string(), doc}).status, 0);
  ASSERT_EQ(herald_check({"check", doc}, public_hex).status, 0);

  PublisherServer publisher;
  // Serves the very bytes that were signed and checked; any change to them would break the
  // signature.
  publisher.put("messages.json", read_text(doc));
  publisher.put("messages.json.sig", read_text(doc + ".sig"));
  auto events = std::make_shared<RecordingEventSink>();
  PublisherEnv env;
  env.data_dir = [&] { return std::optional(dir / "data"); };
  // The endpoint names `latest.json`, which the server has no route for. The loop has to find the
  // feed and its signature in the same folder.
  env.endpoints = [&] { return std::vector<std::string>{publisher.endpoint()}; };
  env.public_key_hex = public_hex;
  env.app_version = "1.17.7";
  // The default HTTP client, so the requests really go over the loopback connection.
  env.http = http::default_client();
  env.events = events;
  // A fixed time, so the result does not depend on the day the test runs.
  env.now = [] { return std::int64_t{1'800'000'000}; };
  MessageFeedLoop loop(env);
  // One pass is run directly on this thread, so the events can be examined as soon as it returns.
  ASSERT_TRUE(loop.pass());
  // Exactly one event, and fatal because the next check reads element 0.
  ASSERT_EQ(events->named("message-feed-changed").size(), 1u);
  EXPECT_EQ(events->named("message-feed-changed")[0].payload,
            R"({"pending":{"id":"welcome","title":"Привет","body":"Новая версия","priority":2,"cta":null}})");
}

namespace {

// A file of `size` bytes that takes no room on disk.
void write_sparse(const std::filesystem::path& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extending an empty file leaves a hole that reads as zeros, so files of over 32 MiB cost almost
  // no disk space or time.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

}  // namespace

// Every input of the three tools is a regular file below a cap fitting it:
// a FIFO or a device is refused before a byte is read, a file one byte over
// its cap is refused with its real length. Each run must end on its own; the
// guard only keeps a hang from stalling the suite.
TEST(PublisherTools, HostileInputsEndAtOnceWithOneLine) {
  TempDir dir("hostile");
  auto path = [&](const std::string& name) { return (dir / name).string(); };
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  keygen(dir / "notary.key");
  const std::string seed = read_text(dir / "notary.key").substr(0, 64);
  const std::string doc = path("messages.json");
  write_text(doc, feed_json(1, {}));
  ASSERT_EQ(run_program(kNotary, {"sign", "--key", path("notary.key"), doc}).status, 0);
  ASSERT_EQ(run_program(kVarnish, {"keygen", "--priv", path("skin.key"), "--pub", path("skin.pub")}).status, 0);
  const std::string skin_seed = read_text(dir / "skin.key");
  write_text(dir / "sea.skin.css", talvane::testing::skin_css("sea"));

  // Blank lines around a key are white space: the key is read.
  write_text(dir / "spaced.key", seed + "\n\n\n");
  // The skin key is padded the same way, for the run of varnish that must succeed at the end of
  // the table.
  write_text(dir / "spaced-skin.key", skin_seed + "\n\n\n");
  // One byte over each cap, the key files made of a good key and blank lines.
  write_text(dir / "long.key", seed + std::string(513 - seed.size(), '\n'));
  write_text(dir / "long-skin.key", skin_seed + std::string(513 - skin_seed.size(), '\n'));
  // The public key file is 65 bytes, so 448 newlines bring it to 513.
  write_text(dir / "long.pub", read_text(dir / "skin.pub") + std::string(513 - 65, '\n'));
  // 4 MiB and one byte, 4,194,305, the number the expected message quotes.
  write_sparse(dir / "big.json", (4 << 20) + 1);
  write_sparse(dir / "big-feed.json", 65'537);
  // 129 bytes of signature and 471 spaces make 600, over the cap of 512.
  write_text(dir / "long.sig", read_text(doc + ".sig") + std::string(600 - 129, ' '));
  // 32 MiB and one byte, 33,554,433. The content is only zeros, so the expected size message means
  // the length was judged before the format.
  write_sparse(dir / "big.kskin", (32 << 20) + 1);
  write_sparse(dir / "big.skin.css", (32 << 20) + 1);
  // A design whose image is a FIFO.
  write_text(dir / "lamp/design.html",
             "<div class=\"pd-root\"><img src=\"bg.png\"><b data-role=\"label\"></b><b data-role=\"time\"></b>"
             "<b data-role=\"cancel\"></b><canvas data-role=\"wave\"></canvas></div>");
  write_text(dir / "lamp/design.css", ".pd-root { inset: 0; }");
  write_text(dir / "lamp/design.js", "(function () { return {}; })()");
  // The image named in the HTML. Opening a FIFO for reading normally blocks until a writer
  // appears, so the tool must look at the file type first.
  ASSERT_EQ(::mkfifo(path("lamp/bg.png").c_str(), 0600), 0);

  const std::string special = "не обычный файл (FIFO, устройство или сокет)";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;  // the one line on standard error; empty: none
  };
  // `/dev/zero` never ends, so a tool reading it to the end would not stop. Where `big.kskin` is
  // passed with a bad `--pub`, both files are unacceptable and the expected line names the key:
  // the public key is read before the container. The two rows with status 0 show that blank lines
  // around a key stay harmless.
  const std::vector<Case> cases = {
      {kNotary, {"sign", "--key", fifo, doc}, 1, "[notary] не читаю ключ " + fifo + ": " + special},
      {kNotary, {"sign", "--key", "/dev/zero", doc}, 1, "[notary] не читаю ключ /dev/zero: " + special},
      {kNotary, {"sign", "--key", path("notary.key"), fifo}, 1, "[notary] не читаю " + fifo + ": " + special},
      {kNotary, {"sign", "--key", path("notary.key"), "/dev/zero"}, 1, "[notary] не читаю /dev/zero: " + special},
      {kNotary, {"sign", "--key", path("long.key"), doc}, 1,
       "[notary] не читаю ключ " + path("long.key") + ": 513 байт — больше предела 512 байт"},
      {kNotary, {"sign", "--key", path("notary.key"), path("big.json")}, 1,
       "[notary] не читаю " + path("big.json") + ": 4194305 байт — больше предела 4194304 байт"},
      {kNotary, {"sign", "--key", path("spaced.key"), doc}, 0, ""},

      {kHerald, {"check", fifo}, 2, "[herald] не читаю " + fifo + ": " + special},
      {kHerald, {"check", "/dev/zero"}, 2, "[herald] не читаю /dev/zero: " + special},
      {kHerald, {"check", doc, "--sig", fifo}, 2, "[herald] не читаю подпись " + fifo + ": " + special},
      {kHerald, {"check", doc, "--sig", "/dev/zero"}, 2, "[herald] не читаю подпись /dev/zero: " + special},
      {kHerald, {"check", path("big-feed.json")}, 1,
       "[herald] " + path("big-feed.json") + " — 65537 байт больше 64 КиБ, отклонено до парсинга"},
      {kHerald, {"check", doc, "--sig", path("long.sig")}, 1,
       "[herald] " + path("long.sig") + " — 600 байт больше 512, не похоже на подпись"},

      {kVarnish, {"verify", "/dev/zero"}, 1, "[varnish] не читаю /dev/zero: " + special},
      {kVarnish, {"verify", fifo}, 1, "[varnish] не читаю " + fifo + ": " + special},
      {kVarnish, {"verify", path("big.kskin")}, 1,
       "[varnish] не читаю " + path("big.kskin") + ": 33554433 байт — больше предела 33554432 байт"},
      {kVarnish, {"verify", path("big.kskin"), "--pub", fifo}, 1,
       "[varnish] не читаю публичный ключ " + fifo + ": " + special},
      {kVarnish, {"verify", path("big.kskin"), "--pub", path("long.pub")}, 1,
       "[varnish] не читаю публичный ключ " + path("long.pub") + ": 513 байт — больше предела 512 байт"},
      {kVarnish, {"validate", fifo}, 1, "[varnish] не читаю " + fifo + ": " + special},
      {kVarnish, {"validate", path("big.skin.css")}, 1,
       "[varnish] не читаю " + path("big.skin.css") + ": 33554433 байт — больше предела 33554432 байт"},
      {kVarnish, {"validate", path("lamp"), "--kind", "pillDesign"}, 1,
       "ОТКАЗ: ассет " + path("lamp/bg.png") + ": " + special},
      {kVarnish, {"sign", path("sea.skin.css"), "--key", fifo, "--out", path("o.kskin")}, 1,
       "[varnish] не читаю ключ " + fifo + ": " + special},
      {kVarnish, {"sign", path("sea.skin.css"), "--key", "/dev/zero", "--out", path("o.kskin")}, 1,
       "[varnish] не читаю ключ /dev/zero: " + special},
      {kVarnish, {"sign", path("sea.skin.css"), "--key", path("long-skin.key"), "--out", path("o.kskin")}, 1,
       "[varnish] не читаю ключ " + path("long-skin.key") + ": 513 байт — больше предела 512 байт"},
      {kVarnish, {"sign", fifo, "--key", path("skin.key"), "--out", path("o.kskin")}, 1,
       "ОТКАЗ: не читаю " + fifo + ": " + special},
      {kVarnish, {"sign", path("sea.skin.css"), "--key", path("spaced-skin.key"), "--out", path("o.kskin")}, 0, ""},
  };
  for (const auto& c : cases) {
    // Keeps only the program's name for failure messages. Without a slash `rfind` gives npos, and
    // npos + 1 wraps to 0, which keeps the whole string.
    std::string shown = c.program.substr(c.program.rfind('/') + 1);
    for (const auto& a : c.args) shown += " " + a;
    auto r = run_program(c.program, c.args, std::chrono::seconds(20));
    EXPECT_FALSE(r.killed) << shown << ": did not end";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    // Compares all of standard error, so a second line fails the case, and so does any output from
    // a run that should succeed.
    EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + "\n") << shown;
  }
}
