// The varnish program end to end on a key made for the test: every
// command's lines and exit codes, key files, sign → verify, damaged and
// foreign containers, design directories with their images, and an
// independent check of its signatures with Python's nacl.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "blocks/skins/container.h"
#include "blocks/skins/design.h"
#include "blocks/skins/publish.h"
#include "platform/crypto.h"
#include "support/run_program.h"
#include "support/skin_fixtures.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::ProgramRun;
using testing::read_text;
using testing::write_text;
namespace stdfs = std::filesystem;

const std::string kVarnish = std::string(TALVANE_BIN_DIR) + "/varnish";

// Each test gets its own temporary directory, as dir is an ordinary member. Every run() starts a
// new process, so the commands of one test share state only through files there: keygen() has to
// come before a step that reads keys/skin.key or keys/skin.pub.
class Varnish : public ::testing::Test {
 protected:
  ProgramRun run(std::vector<std::string> args) { return testing::run_program(kVarnish, args); }
  // Joins text without normalizing it, so a trailing slash as in "designs/Lamp/" reaches the
  // program unchanged.
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // A key pair made by varnish itself.
  void keygen() {
    const ProgramRun made = run({"keygen", "--priv", path("keys/skin.key"), "--pub", path("keys/skin.pub")});
    // A fatal failure here leaves only this helper; the calling test carries on and fails at its
    // own later checks.
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // A design directory with one image beside its three files.
  void make_design(const std::string& name, const std::string& src = "img/bg.png") {
    // The image is written to img/bg.png whatever src says. A test that passes another src
    // therefore decides for itself whether the referenced file exists.
    const stdfs::path d = dir / name;
    // The markup opens with blank space and two comments so that a test can see them dropped from
    // the signed package.
    write_text(d / "design.html", fmt::format(
        "\n  <!-- Лампа -->\n<!-- второй -->\n<div class=\"pd-root\"><img src=\"{}\"><b data-role=\"label\"></b>"
        "<b data-role=\"time\"></b><b data-role=\"cancel\"></b><canvas data-role=\"wave\"></canvas></div>",
        src));
    write_text(d / "design.css", "/* Talvane Skin\n   name: Лампа\n   author: Мастер\n   version: 3.1\n*/\n.pd-root { inset: 0; }\n");
    write_text(d / "design.js", "(function () { return {}; })()");
    // The length is given explicitly: 8 signature bytes and the 5 letters of "image" make 13. It
    // is no decodable picture, so the tests rely on the program embedding the bytes as they are.
    write_text(d / "img/bg.png", std::string("\x89PNG\r\n\x1a\nimage", 13));
  }

  testing::TempDir dir{"varnish"};
};

TEST_F(Varnish, UsageWithoutArgumentsAndForAnUnknownCommand) {
  const ProgramRun bare = run({});
  EXPECT_EQ(bare.status, 0);
  // rfind(text, 0) can match only at position 0, so a result of 0 means "starts with". The same
  // form is used throughout these tests.
  EXPECT_EQ(bare.out.rfind("talvane-varnish — подпись закрытых скинов Talvane\n\nkeygen --priv PATH --pub PATH [--force]\n", 0),
            0u);
  EXPECT_NE(bare.out.find("\n          [--name ИМЯ]\n"), std::string::npos);
  EXPECT_EQ(std::count(bare.out.begin(), bare.out.end(), '\n'), 25);
  const ProgramRun help = run({"help"});
  // "help" is handled as an unknown command: it prints the same usage on standard output but exits
  // with 1, while a run without arguments exits with 0.
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, bare.out);
}

TEST_F(Varnish, KeygenWritesBothFilesAndRefusesToOverwrite) {
  const ProgramRun missing = run({"keygen", "--priv", path("a.key")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "[varnish] нужны оба пути: --priv PATH --pub PATH\n");

  // Neither keys/ nor pub/ exists yet, so keygen must create the parent directories as well as the
  // files.
  const ProgramRun made = run({"keygen", "--priv", path("keys/skin.key"), "--pub", path("pub/skin.pub")});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string priv = read_text(dir / "keys/skin.key"), pub = read_text(dir / "pub/skin.pub");
  // 32 bytes in Base64 are 11 groups of 4 characters, 44 in all, so this size also shows that no
  // newline follows the key.
  ASSERT_EQ(priv.size(), 44u);
  EXPECT_TRUE(std::regex_match(pub, std::regex("[0-9a-f]{64}\n")));
  struct stat st{};
  ASSERT_EQ(::stat(path("keys/skin.key").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto seed = crypto::base64_decode(priv);
  // The size must be checked before the copy below, which writes into a fixed 32-byte array.
  ASSERT_TRUE(seed && seed->size() == 32);
  skins::Seed s{};
  std::copy(seed->begin(), seed->end(), s.begin());
  // The private file holds the seed itself, so deriving the key pair from it again must give
  // exactly the hex line of the public file.
  const auto derived = crypto::ed25519_keypair_from_seed(s).public_key;
  EXPECT_EQ(pub, crypto::to_hex(std::string_view(reinterpret_cast<const char*>(derived.data()), 32)) + "\n");
  EXPECT_EQ(made.out.find(priv), std::string::npos);  // the secret is never printed
  EXPECT_EQ(made.err.find(priv), std::string::npos);
  // Compares the output only up to the opening bracket after the public path; the text inside the
  // bracket is left open.
  EXPECT_EQ(made.out.rfind(fmt::format("Приватный ключ записан: {} (0600, СЕКРЕТ — в репо не класть)\n"
                                       "Публичный ключ записан: {} (",
                                       path("keys/skin.key"), path("pub/skin.pub")),
                           0),
            0u);
  EXPECT_NE(made.out.find("\nПубличный ключ (hex):\n" + pub), std::string::npos);
  EXPECT_EQ(made.err.rfind(std::string(66, '=') + "\n  ", 0), 0u);

  // The private path is taken but the public one is new. The refusal must come before anything is
  // written, so the old key stays and other.pub is not created.
  const ProgramRun again = run({"keygen", "--priv", path("keys/skin.key"), "--pub", path("pub/other.pub")});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            fmt::format("[varnish] отказ: {} уже существует — перезапись только с --force\n", path("keys/skin.key")));
  EXPECT_EQ(read_text(dir / "keys/skin.key"), priv);
  EXPECT_FALSE(stdfs::exists(dir / "pub/other.pub"));

  ::chmod(path("keys/skin.key").c_str(), 0644);
  // The mode was loosened to 0644 just before, so the later check for 0600 shows that a forced
  // overwrite restores the strict mode and does not inherit the old one.
  const ProgramRun forced = run({"keygen", "--priv", path("keys/skin.key"), "--pub", path("pub/skin.pub"), "--force"});
  ASSERT_EQ(forced.status, 0);
  EXPECT_NE(read_text(dir / "keys/skin.key"), priv);
  EXPECT_NE(read_text(dir / "pub/skin.pub"), pub);
  ASSERT_EQ(::stat(path("keys/skin.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary files were renamed into place: nothing else is left.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "keys"), stdfs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "pub"), stdfs::directory_iterator()), 1);
}

TEST_F(Varnish, ValidateASkin) {
  // The id comes from the file name: "Ocean Blue.skin.css" becomes ocean-blue, which is the id
  // this CSS is written for.
  write_text(dir / "Ocean Blue.skin.css", testing::skin_css("ocean-blue"));
  write_text(dir / "plain.css", testing::skin_css("ocean-blue"));
  const ProgramRun ok = run({"validate", path("Ocean Blue.skin.css"), "--kind"});  // --kind last: a skin
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "OK: CSS скина валиден\n  id:      ocean-blue (из имени файла)\n  name:    Тест ocean-blue\n"
            "  author:  Тестер\n  version: 2.5\n");
  // The same CSS under another name is refused: the id is now "plain", and the file has no palette
  // block for it.
  const ProgramRun other = run({"validate", path("plain.css")});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "ОТКАЗ: нет блока :root[data-skin=\"plain\"] (светлая палитра)\n");
  // x.css is never created, so this message also shows that --kind is checked before the file is
  // read.
  EXPECT_EQ(run({"validate", path("x.css"), "--kind", "theme"}).err,
            "[varnish] --kind должен быть «skin» или «pillDesign», получено «theme»\n");
  EXPECT_EQ(run({"validate"}).err, "[varnish] нет пути: validate FILE.skin.css | validate DIR --kind pillDesign\n");
  // Only the start is compared, because a reason for the failed read follows the colon.
  EXPECT_EQ(run({"validate", path("none.css")}).err.rfind("[varnish] не читаю " + path("none.css") + ": ", 0), 0u);
}

TEST_F(Varnish, SignAndVerifyASkin) {
  keygen();
  write_text(dir / "sea.skin.css", testing::skin_css("sea"));
  const ProgramRun signed_ = run({"sign", path("sea.skin.css"), "--key", path("keys/skin.key"), "--out", path("out/sea.kskin")});
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  const std::string container = read_text(dir / "out/sea.kskin");
  // The size in the output must equal the length of the file read back from disk, signature
  // included.
  EXPECT_EQ(signed_.out, fmt::format("OK: подписанный контейнер записан: {}\n  id:      sea\n  kind:    skin\n"
                                     "  name:    Тест sea\n  author:  Тестер\n  version: 2.5\n"
                                     "  размер:  {} байт, подписан Ed25519\n",
                                     path("out/sea.kskin"), container.size()));
  const ProgramRun verified = run({"verify", path("out/sea.kskin"), "--pub", path("keys/skin.pub")});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The payload is the CSS itself, stored unencrypted, so its reported size equals that of the
  // source text.
  EXPECT_EQ(verified.out, fmt::format("id:      sea\nkind:    skin\nname:    Тест sea\nauthor:  Тестер\nversion: 2.5\n"
                                      "payload: {} байт, открытый\nПодпись: верна (Ed25519 strict)\n"
                                      "ИТОГ: контейнер подлинный\n",
                                      testing::skin_css("sea").size()));

  // Not the built-in publisher's key: --pub as the last argument counts as absent.
  const std::string signature_error =
      "ОТКАЗ: подпись контейнера не соответствует содержимому (файл подделан или подписан другим издателем)\n";
  EXPECT_EQ(run({"verify", path("out/sea.kskin"), "--pub"}).err, signature_error);

  std::string damaged = container;
  // One flipped bit keeps the length, so the refusal cannot come from a size difference.
  damaged[20] ^= 0x01;
  write_text(dir / "out/damaged.kskin", damaged);
  const ProgramRun refused = run({"verify", path("out/damaged.kskin"), "--pub", path("keys/skin.pub")});
  EXPECT_EQ(refused.status, 1);
  // Nothing may appear on standard output for a refused container, not even its id or name.
  EXPECT_EQ(refused.out, "");
  // Only the prefix is fixed, so the test does not depend on which check notices the damage.
  EXPECT_EQ(refused.err.rfind("ОТКАЗ: ", 0), 0u);
}

TEST_F(Varnish, SigningRefusals) {
  keygen();
  write_text(dir / "sea.skin.css", testing::skin_css("sea"));
  // Valid Base64 of 10 bytes, which gets past decoding and must fail on the key length, giving the
  // "10" in the message.
  write_text(dir / "short.key", crypto::base64_encode("0123456789"));
  write_text(dir / "bad.key", "not base64!");
  // Differs from sea.skin.css only in the capital letter, so the two need a case-sensitive file
  // system. It has a header but no palette, and its id is still the lowercase "sea".
  write_text(dir / "Sea.skin.css", "/* Talvane Skin */");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string key = path("keys/skin.key"), out = path("o.kskin");
  // The directory "d" is never created, so the size refusals also show that --w and --h are
  // checked before the design is read. "12px" must fail as a whole, and not be read as 12.
  const std::vector<Case> cases = {
      {{"sign"}, "[varnish] нет пути: sign FILE.skin.css | sign DIR --kind pillDesign --w N --h N\n"},
      {{"sign", path("sea.skin.css"), "--out", out}, "[varnish] нет --key PATH (приватный ключ издателя)\n"},
      {{"sign", path("sea.skin.css"), "--key", key}, "[varnish] нет --out FILE.kskin\n"},
      {{"sign", path("sea.skin.css"), "--key", path("short.key"), "--out", out},
       "[varnish] ключ должен быть 32 байта, в файле 10\n"},
      {{"sign", path("sea.skin.css"), "--key", path("bad.key"), "--out", out}, "[varnish] ключ не base64: "},
      {{"sign", path("sea.skin.css"), "--key", path("none.key"), "--out", out},
       "[varnish] не читаю ключ " + path("none.key") + ": "},
      {{"sign", path("Sea.skin.css"), "--key", key, "--out", out},
       "ОТКАЗ: нет блока :root[data-skin=\"sea\"] (светлая палитра)\n"},
      {{"sign", path("d"), "--kind", "pillDesign", "--key", key, "--out", out},
       "ОТКАЗ: для --kind pillDesign обязательны --w N и --h N (натуральный размер дизайна)\n"},
      {{"sign", path("d"), "--kind", "pillDesign", "--w", "0", "--h", "5", "--key", key, "--out", out},
       "ОТКАЗ: --w/--h должны быть целыми > 0\n"},
      {{"sign", path("d"), "--kind", "pillDesign", "--w", "-5", "--h", "5", "--key", key, "--out", out},
       "ОТКАЗ: --w/--h должны быть целыми > 0\n"},
      {{"sign", path("d"), "--kind", "pillDesign", "--w", "12px", "--h", "5", "--key", key, "--out", out},
       "ОТКАЗ: --w/--h должны быть целыми > 0\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    // Compares only as many bytes as the row gives. Rows that end in a newline pin the whole line;
    // those that end in a colon leave the reason after it open.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  // All rows that name an output share this path, so one check at the end covers them: no refusal
  // may leave a container behind.
  EXPECT_FALSE(stdfs::exists(out));
}

TEST_F(Varnish, ADesignDirectoryIsInlinedSignedAndVerified) {
  keygen();
  make_design("designs/Lamp");
  // The trailing slash is deliberate: the id must still come from the last directory name, giving
  // "lamp".
  const ProgramRun validated = run({"validate", path("designs/Lamp/"), "--kind", "pillDesign"});
  ASSERT_EQ(validated.status, 0) << validated.err;
  // The expected inlined image: a 22-character prefix and 20 characters of Base64 for the 13
  // bytes, 42 in all. That length is what the summary must report, both for the one data URI and
  // against the limit.
  const std::string uri = "data:image/png;base64," + crypto::base64_encode(std::string("\x89PNG\r\n\x1a\nimage", 13));
  EXPECT_NE(validated.out.find("  id:      lamp (из имени каталога)\n"), std::string::npos);
  EXPECT_NE(validated.out.find(fmt::format("(1 data-URI, {} байт)\n  css:     ", uri.size())), std::string::npos)
      << validated.out;
  EXPECT_NE(validated.out.find(fmt::format("  лимит data-URI: 1500000 байт (сейчас {})\n", uri.size())),
            std::string::npos);

  // "+300" checks that a leading plus sign is accepted; the output shows the plain 300.
  const ProgramRun signed_ = run({"sign", path("designs/Lamp"), "--kind", "pillDesign", "--w", "+300", "--h", "60",
                                  "--key", path("keys/skin.key"), "--out", path("lamp.kskin")});
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  EXPECT_NE(signed_.out.find("  name:    Лампа\n  author:  Мастер\n  version: 3.1\n  размер:  300×60 px"),
            std::string::npos)
      << signed_.out;
  const ProgramRun verified = run({"verify", path("lamp.kskin"), "--pub", path("keys/skin.pub")});
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("размер:  300×60 px (натуральный размер дизайна)\n"), std::string::npos);
  EXPECT_NE(verified.out.find("пакет:   markup "), std::string::npos);

  const auto key = skins::parse_public_key_file(read_text(dir / "keys/skin.pub"));
  // Reads the container in this process through the library, not the program's output. The
  // signature is checked with the public key first, and the payload is then parsed as a design
  // package.
  auto read = skins::read_container(read_text(dir / "lamp.kskin"), *key);
  ASSERT_TRUE(read);
  auto package = skins::parse_pill_design_package(read->payload);
  ASSERT_TRUE(package);
  // Matching at position 0 shows that the leading blank space went with the comments and that src
  // now holds the data URI.
  EXPECT_EQ(package->markup.rfind("<div class=\"pd-root\"><img src=\"" + uri + "\">", 0), 0u);  // comments dropped

  // --name wins over the header; the path of design.html gives the id
  // "design" and the directory around it.
  const ProgramRun named = run({"sign", path("designs/Lamp/design.html"), "--kind", "pillDesign", "--w", "1", "--h",
                                "1", "--name", "Своё", "--key", path("keys/skin.key"), "--out", path("n.kskin")});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("  id:      design\n  kind:    pillDesign\n  name:    Своё\n"), std::string::npos);
}

TEST_F(Varnish, DesignAssetsMustLieInsideTheDesignDirectory) {
  // The file outside really exists, so the refusals below are about where it lies and not about a
  // missing file.
  write_text(dir / "secret.png", "outside");
  make_design("abs", path("secret.png"));
  make_design("up", "../secret.png");
  make_design("link", "img/link.png");
  // The reference reads as a path inside the design and only the link's target lies outside, so
  // the program has to resolve links before it compares locations. make_design() must run first,
  // since it creates img/.
  stdfs::create_symlink(dir / "secret.png", dir / "link/img/link.png");
  make_design("bmp", "img/bg.bmp");
  write_text(dir / "bmp/img/bg.bmp", "BM");
  make_design("bare", "img/bg");
  write_text(dir / "bare/img/bg", "x");
  // A source that starts with two slashes is a URL without a scheme. It must be refused as an
  // external resource, not looked up as a file path.
  make_design("web", "//cdn.example/x.png");
  make_design("gone", "img/none.png");
  struct Case {
    std::string design;
    std::string err;
  };
  // An unknown image type is judged by the file extension: "bmp" is named in the message, and a
  // file without one is reported as None.
  const std::vector<Case> cases = {
      {"abs", fmt::format("ОТКАЗ: ассет «{}» лежит вне каталога дизайна {}", path("secret.png"), path("abs"))},
      {"up", fmt::format("ОТКАЗ: ассет «../secret.png» лежит вне каталога дизайна {}", path("up"))},
      {"link", fmt::format("ОТКАЗ: ассет «img/link.png» лежит вне каталога дизайна {}", path("link"))},
      {"bmp", fmt::format("ОТКАЗ: не знаю MIME для ассета «{}/img/bg.bmp» (расширение Some(\"bmp\")) — используйте "
                          "png/webp/jpg/gif/svg\n",
                          path("bmp"))},
      {"bare", fmt::format("ОТКАЗ: не знаю MIME для ассета «{}/img/bg» (расширение None)", path("bare"))},
      {"web", "ОТКАЗ: внешний ресурс в разметке запрещён: «//cdn.example/x.png»\n"},
      {"gone", fmt::format("ОТКАЗ: ассет {}/img/none.png: ", path("gone"))},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run({"validate", path(c.design), "--kind", "pillDesign"});
    EXPECT_EQ(r.status, 1) << c.design;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  // This design still has its outside image, which was the reason for the refusal above. With
  // design.js gone, the missing file is reported instead, so the three files are checked before
  // the assets.
  stdfs::remove(dir / "up/design.js");
  EXPECT_EQ(run({"validate", path("up"), "--kind", "pillDesign"}).err,
            fmt::format("ОТКАЗ: в каталоге {} нет design.js\n", path("up")));
}

TEST_F(Varnish, PythonNaclAcceptsItsSignatures) {
  keygen();
  write_text(dir / "sea.skin.css", testing::skin_css("sea"));
  ASSERT_EQ(run({"sign", path("sea.skin.css"), "--key", path("keys/skin.key"), "--out", path("sea.kskin")}).status, 0);
  // Shows the container's layout to an independent implementation: the last 64 bytes are the
  // signature, and it covers everything before them. The script also derives the public key from
  // the seed file and compares it with the .pub file. A failed check raises an exception, which
  // gives a non-zero exit status.
  const char* check = R"PY(
import sys, nacl.signing
data = open(sys.argv[1], "rb").read()
key = nacl.signing.VerifyKey(bytes.fromhex(open(sys.argv[2]).read().strip()))
key.verify(data[:-64], data[-64:])
seed = __import__("base64").b64decode(open(sys.argv[3]).read())
assert nacl.signing.SigningKey(seed).verify_key.encode().hex() == open(sys.argv[2]).read().strip()
print("ok")
)PY";
  // With -c, Python puts "-c" itself in argv[0], so the three paths arrive as argv[1] to argv[3]
  // in this order.
  const ProgramRun py =
      testing::run_program("/usr/bin/python3", {"-c", check, path("sea.kskin"), path("keys/skin.pub"), path("keys/skin.key")});
  EXPECT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, "ok\n");
}

TEST(SkinPublish, IdsFromPaths) {
  // Letters become lowercase, and other characters become dashes that are trimmed at the start.
  // Runs are not collapsed: "--Mix__ed.v2.css" loses its leading dashes and its .css, and the two
  // underscores stay two dashes, giving mix--ed-v2. Cyrillic letters do not survive, so "Ёлка_2"
  // leaves "2". Paths without a usable name give an empty id.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ocean Blue.skin.css", "ocean-blue"}, {"ocean.css", "ocean"},   {"designs/Lamp/", "lamp"},
      {"a/b/.hidden", "hidden"},             {"..", ""},               {"/", ""},
      {"x/Ёлка_2.skin.css", "2"},        {"--Mix__ed.v2.css", "mix--ed-v2"}};
  for (const auto& [path, id] : cases) EXPECT_EQ(skins::id_from_path(path), id) << path;
}

TEST(SkinPublish, HeaderFields) {
  auto all = skins::parse_skin_header("/* Talvane Skin\n * name: Океан\r\n * author: Talvane */\n version: 1.0 */\n x {");
  EXPECT_EQ(all.name, "Океан");
  EXPECT_EQ(all.author, "Talvane");
  EXPECT_EQ(all.version, "1.0");
  // An empty "author:" does not count as given, so the later line supplies "A".
  auto order = skins::parse_skin_header("/* version: 2\nname: N\nauthor:\nauthor: A */");
  EXPECT_EQ(order.name, "N");
  EXPECT_EQ(order.author, "A");
  EXPECT_EQ(order.version, std::nullopt);  // given before name:
  // A "name:" inside an ordinary CSS rule is not taken for a header field.
  EXPECT_EQ(skins::parse_skin_header("a { name: x }").name, std::nullopt);
}

}  // namespace
}  // namespace talvane
