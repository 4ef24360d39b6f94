// varnish: the skin publisher's tool. Makes the publisher's key pair,
// checks a skin stylesheet or a pill-design directory exactly as the
// application does, signs either into a .kskin container and verifies a
// container with the application's own reader.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "blocks/skins/container.h"
#include "blocks/skins/css.h"
#include "blocks/skins/design.h"
#include "blocks/skins/publish.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/input_file.h"
#include "platform/text.h"

namespace {

using namespace talvane;
using namespace talvane::skins;
namespace stdfs = std::filesystem;

// Printed by print_usage one entry per line. Options and figures quoted here are plain text, so a
// change in the commands below has to be repeated here.
constexpr const char* kUsage[] = {
    "talvane-varnish — подпись закрытых скинов Talvane",
    "",
    "keygen --priv PATH --pub PATH [--force]",
    "        Создать пару ключей издателя скинов. Приватный (base64 от 32 байт,",
    "        0600) в --priv, публичный (hex) в --pub. Публичный кладётся в",
    "        assets/skins/publisher.pub; приватный — ВНЕ репозитория",
    "        (например ~/.talvane-backups/skin-signing.key).",
    "validate FILE.skin.css [--kind skin]",
    "        Проверить CSS скина так же, как это сделает приложение",
    "        (заголовок, обе палитры, 17 переменных, запрет url/@import).",
    "validate DIR --kind pillDesign",
    "        Проверить пакет дизайна пилюли: DIR содержит design.html,",
    "        design.css, design.js. Локальные src=/href= разметки вшиваются",
    "        data:-URI (как при подписи), затем — контракт ролей",
    "        label/time/cancel/wave, один .pd-root, лимиты размеров.",
    "sign FILE.skin.css --key PATH --out FILE.kskin",
    "        Подписать скин: id из имени файла, name/author/version из",
    "        заголовка «Talvane Skin».",
    "sign DIR --kind pillDesign --w N --h N --key PATH --out FILE.kskin",
    "          [--name ИМЯ]",
    "        Подписать дизайн пилюли: DIR как в validate; ассеты вшиваются",
    "        data:-URI; --w/--h — натуральный размер дизайна (обязательны).",
    "verify FILE.kskin [--pub PATH]",
    "        Проверить подпись и метаданные контейнера (как приложение);",
    "        для pillDesign дополнительно распаковать и провалидировать пакет.",
};

void out(std::string_view line) { fmt::print(stdout, "{}\n", line); }

// Flushes standard output first, so that lines already printed stay ahead of the refusal when both
// streams go to one place. It returns 1, which lets a command print its refusal and end in one
// statement.
int fail(std::string_view line) {
  std::fflush(stdout);
  fmt::print(stderr, "{}\n", line);
  return 1;
}

// The code tells a bare call from a wrong command: main passes 0 when no command was given and 1
// for an unknown one.
int print_usage(int code) {
  for (const char* line : kUsage) out(line);
  return code;
}

// The arguments after the command.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}
  // The argument right after the command, whatever it looks like.
  std::optional<std::string> path() const { return args_.empty() ? std::nullopt : std::optional(args_[0]); }
  // The value after the first occurrence of `option`; none when it is the
  // last argument or absent.
  std::optional<std::string> value(std::string_view option) const {
    // The scan starts at the first argument because keygen takes no path: for keygen --priv a
    // --pub b the list begins with --priv, and its value is a.
    for (std::size_t i = 0; i < args_.size(); ++i)
      if (args_[i] == option) return i + 1 < args_.size() ? std::optional(args_[i + 1]) : std::nullopt;
    return std::nullopt;
  }
  bool flag(std::string_view option) const {
    for (const auto& a : args_)
      if (a == option) return true;
    return false;
  }

 private:
  std::vector<std::string> args_;
};

// Without --kind the kind is kKindSkin. Only the two known names get through, so callers may treat
// whatever is not kKindSkin as a pill design.
Result<std::string> parse_kind_flag(const Args& args) {
  const std::string kind = args.value("--kind").value_or(std::string(kKindSkin));
  if (kind != kKindSkin && kind != kKindPillDesign)
    return std::unexpected(
        fmt::format("--kind должен быть «{}» или «{}», получено «{}»", kKindSkin, kKindPillDesign, kind));
  return kind;
}

std::string hex_of(const crypto::PublicKey& key) {
  return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// Creates the missing parents of `path`.
std::expected<void, std::string> make_parents(const stdfs::path& path) {
  const stdfs::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (auto made = fs::create_dirs(parent); !made)
    return std::unexpected(fmt::format("[varnish] не создать каталог {}: {}", parent.string(), made.error()));
  return {};
}

// exists is set only by the rename that refuses to replace, which lets keygen give its --force
// hint instead of a system message.
struct WriteError {
  bool exists = false;  // something appeared at the path meanwhile
  std::string message;
};

// Writes `path` through a new temporary file of `mode` beside it (a random
// name, never a file that was there) and a flushed rename. Unless
// `replace_existing`, an entry at the path is never replaced.
std::expected<void, WriteError> write_through_temp(const stdfs::path& path, std::string_view bytes, mode_t mode,
                                                   bool replace_existing) {
  // The temporary file lies beside the target because a rename is atomic only within one file
  // system. A reader of the path thus finds either the old entry or the complete new one.
  auto temp = fs::write_new_temp_beside(path, bytes, mode);
  if (!temp) return std::unexpected(WriteError{false, temp.error()});
  if (replace_existing) {
    if (auto done = fs::rename_synced(*temp, path); !done) return std::unexpected(WriteError{false, done.error()});
    return {};
  }
  // The refusal comes from the rename itself, not from a look beforehand, so an entry made in
  // between is not overwritten.
  if (auto done = fs::rename_new_synced(*temp, path); !done)
    return std::unexpected(WriteError{done.error().exists, done.error().os_message});
  return {};
}

std::string exists_refusal(const std::string& path) {
  return fmt::format("[varnish] отказ: {} уже существует — перезапись только с --force", path);
}

// Order matters here: the argument checks and both parent directories come before the seed is
// drawn, so a refusal up to that point leaves no key material to wipe. The private file is written
// before the public one, and success is reported only after both.
int keygen(const Args& args) {
  const auto priv = args.value("--priv"), pub = args.value("--pub");
  if (!priv || !pub) return fail("[varnish] нужны оба пути: --priv PATH --pub PATH");
  const bool force = args.flag("--force");
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as existing. A lookup
  // error does not refuse here; without --force the rename below still will not replace an entry.
  if (stdfs::symlink_status(*priv, ec).type() != stdfs::file_type::not_found && !ec && !force)
    return fail(exists_refusal(*priv));
  for (const auto& path : {*priv, *pub})
    if (auto made = make_parents(path); !made) return fail(made.error());

  // The seed alone is what the private file stores: the whole pair can be computed from it again,
  // as sign does. Its 32 bytes become 44 base64 characters.
  Seed seed{};
  crypto::random_bytes(seed.data(), seed.size());
  crypto::KeyPair pair = crypto::ed25519_keypair_from_seed(seed);
  std::string encoded = crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
  // Captures by reference, so the originals are overwritten and not copies. A return added after
  // this point must come after a call to it; the public key is not secret and is left alone.
  auto forget = [&] {
    crypto::wipe(seed.data(), seed.size());
    crypto::wipe(pair.secret_key.data(), pair.secret_key.size());
    crypto::wipe(encoded.data(), encoded.size());
  };
  // The private key file is 0600 from its creation on: it is written as a
  // new file and renamed over whatever was there (with --force), or into
  // a place that is still empty.
  if (auto written = write_through_temp(*priv, encoded, 0600, force); !written) {
    forget();
    if (written.error().exists) return fail(exists_refusal(*priv));
    return fail(fmt::format("[varnish] приватный ключ не записан: {}: {}", *priv, written.error().message));
  }
  const std::string hex = hex_of(pair.public_key);
  forget();
  // Replaces an existing public file whether or not --force was given; the guard covers the
  // private file alone.
  if (auto written = write_through_temp(*pub, hex + "\n", 0644, true); !written)
    return fail(fmt::format("[varnish] публичный ключ не записан: {}", written.error().message));

  out(fmt::format("Приватный ключ записан: {} (0600, СЕКРЕТ — в репо не класть)", *priv));
  out(fmt::format("Публичный ключ записан: {} (вшивается в приложение при сборке как assets/skins/publisher.pub)",
                  *pub));
  out("Публичный ключ (hex):");
  out(hex);
  std::fflush(stdout);
  // Parentheses matter: with braces this would be the two characters B= and not 66 equals signs.
  const std::string rule(66, '=');
  fmt::print(stderr, "{}\n", rule);
  fmt::print(stderr, "  Приватный ключ издателя скинов — СЕКРЕТ.\n");
  fmt::print(stderr, "  Храните его в двух местах вне этого компьютера.\n");
  fmt::print(stderr, "  Кто владеет им, выпускает скины, которые примет любая установка Talvane.\n");
  fmt::print(stderr, "{}\n", rule);
  return 0;
}

int validate(const Args& args) {
  auto kind = parse_kind_flag(args);
  if (!kind) return fail("[varnish] " + kind.error());
  const auto path = args.path();
  if (!path) return fail("[varnish] нет пути: validate FILE.skin.css | validate DIR --kind pillDesign");
  const std::string id = id_from_path(*path);
  if (*kind == kKindSkin) {
    auto css = read_text_file(*path);
    if (!css) return fail(fmt::format("[varnish] не читаю {}: {}", *path, css.error()));
    if (auto ok = validate_skin_css(*css, id); !ok) return fail("ОТКАЗ: " + ok.error());
    const SkinHeader header = parse_skin_header(*css);
    out("OK: CSS скина валиден");
    out(fmt::format("  id:      {} (из имени файла)", id));
    // The header's fields are optional, so a missing one is shown by its fallback: the id for the
    // name, Talvane for the author, 1.0 for the version.
    out(fmt::format("  name:    {}", header.name.value_or(id)));
    out(fmt::format("  author:  {}", header.author.value_or("Talvane")));
    out(fmt::format("  version: {}", header.version.value_or("1.0")));
    return 0;
  }
  auto design = inline_design_assets(*path);
  if (!design) return fail("ОТКАЗ: " + design.error());
  const PillDesignPackage& p = design->package;
  const DataUris uris = count_data_uris(p.markup);
  out("OK: пакет дизайна пилюли валиден");
  out(fmt::format("  id:      {} (из имени каталога)", id));
  out(fmt::format("  markup:  {} байт ({} data-URI, {} байт)", p.markup.size(), uris.count, uris.bytes));
  out(fmt::format("  css:     {} байт (лимит {})", p.css.size(), kMaxDesignCss));
  out(fmt::format("  js:      {} байт (лимит {})", p.js.size(), kMaxDesignJs));
  out(fmt::format("  лимит data-URI: {} байт (сейчас {})", kMaxDataUriBytes, uris.bytes));
  return 0;
}

// The private seed of a key file: base64 of 32 bytes. The file's text and
// the decoded bytes stay in wiped memory.
Result<Seed> read_seed(const std::string& path) {
  auto text = fs::read_secret_input(path, kMaxKeyFileBytes);
  if (!text)
    return std::unexpected(fmt::format("не читаю ключ {}: {}", path, fs::describe(text.error(), fs::os_error_text)));
  if (!talvane::text::is_valid_utf8(text->view()))
    return std::unexpected(fmt::format("не читаю ключ {}: файл не является текстом UTF-8", path));
  const std::string_view trimmed = talvane::text::trim(text->view());
  // Room for the longest possible result: 44 characters give 44 / 4 * 3 + 3 = 36 bytes, enough for
  // a 32-byte seed. The extra 3 cover a last group that the integer division drops, and keep the
  // room above zero for empty text.
  fs::WipedBytes decoded(trimmed.size() / 4 * 3 + 3);
  const auto size = crypto::base64_decode_into(trimmed, reinterpret_cast<unsigned char*>(decoded.data()), decoded.room());
  if (!size) return std::unexpected(std::string("ключ не base64: недопустимые символы или дополнение"));
  // Checked before the copy, which reads exactly 32 bytes; after a shorter text it would take
  // bytes that were never decoded as part of the key.
  if (*size != 32) return std::unexpected(fmt::format("ключ должен быть 32 байта, в файле {}", *size));
  Result<Seed> seed{Seed{}};
  // Copied straight into the result, so no separate local Seed holding the key is left to wipe;
  // from here on the caller has to wipe it.
  std::copy(decoded.data(), decoded.data() + 32, seed->begin());
  return seed;
}

// Checks for the path, --key and --out before it opens the key, so a missing one never brings the
// seed into memory. Then the input is prepared, the container built, read back and only then
// written; each return after read_seed has succeeded comes after a wipe.
int sign(const Args& args) {
  auto kind = parse_kind_flag(args);
  if (!kind) return fail("[varnish] " + kind.error());
  const auto path = args.path();
  if (!path) return fail("[varnish] нет пути: sign FILE.skin.css | sign DIR --kind pillDesign --w N --h N");
  const auto key_path = args.value("--key");
  if (!key_path) return fail("[varnish] нет --key PATH (приватный ключ издателя)");
  const auto out_path = args.value("--out");
  if (!out_path) return fail("[varnish] нет --out FILE.kskin");
  auto seed = read_seed(*key_path);
  if (!seed) return fail("[varnish] " + seed.error());

  // The size and name options are handed on as given, absent ones included, so sign_pill_design
  // has to deal with a missing size. For a skin they are not looked at.
  auto input = *kind == kKindSkin ? sign_skin_css(*path)
                                  : sign_pill_design(*path, args.value("--w"), args.value("--h"), args.value("--name"));
  if (!input) {
    crypto::wipe(seed->data(), seed->size());
    return fail("ОТКАЗ: " + input.error());
  }
  auto container = write_container(input->meta, input->payload, *seed);
  // The pair is made for its public half, which the check below needs; the secret half comes with
  // it. Both secrets are wiped before the container is tested, which covers failure and success in
  // one place.
  crypto::KeyPair pair = crypto::ed25519_keypair_from_seed(*seed);
  crypto::wipe(seed->data(), seed->size());
  crypto::wipe(pair.secret_key.data(), pair.secret_key.size());
  if (!container) return fail("[varnish] сборка контейнера: " + container.error());
  // The finished bytes are read back with the key that matches the seed, so a container the reader
  // refuses never reaches the output path.
  if (auto check = read_container(*container, pair.public_key); !check)
    return fail("[varnish] самопроверка контейнера не прошла: " + check.error());

  (void)make_parents(*out_path);
  // A parent directory that could not be made is reported here, as the temporary file then has
  // nowhere to go.
  if (auto written = write_through_temp(*out_path, *container, 0644, true); !written)
    return fail(fmt::format("[varnish] контейнер не записан в {}: {}", *out_path, written.error().message));

  const SkinMeta& m = input->meta;
  out(fmt::format("OK: подписанный контейнер записан: {}", *out_path));
  out(fmt::format("  id:      {}", m.id));
  out(fmt::format("  kind:    {}", m.kind));
  out(fmt::format("  name:    {}", m.name));
  out(fmt::format("  author:  {}", m.author));
  out(fmt::format("  version: {}", m.version));
  if (m.kind == kKindPillDesign) out(fmt::format("  размер:  {}×{} px (натуральный размер дизайна)", m.w, m.h));
  out(fmt::format("  размер:  {} байт, подписан Ed25519", container->size()));
  return 0;
}

// Nothing from the container is printed until read_container has accepted it with the chosen key.
// For a pill design the metadata appears before the package is parsed, so the verdict is in the
// last two lines and the exit code, not in the metadata.
int verify(const Args& args) {
  const auto path = args.path();
  if (!path) return fail("[varnish] нет пути к контейнеру: verify FILE.kskin [--pub PATH]");
  crypto::PublicKey key{};
  if (const auto pub = args.value("--pub")) {
    auto text = read_text_file(*pub, kMaxKeyFileBytes);
    if (!text) return fail(fmt::format("[varnish] не читаю публичный ключ {}: {}", *pub, text.error()));
    auto parsed = parse_public_key_file(*text);
    if (!parsed && parsed.error().kind == KeyFileError::Decode)
      return fail(fmt::format("[varnish] публичный ключ {}: {}", *pub, parsed.error().detail));
    if (!parsed)
      return fail(
          fmt::format("[varnish] публичный ключ {} должен быть 32 байта hex, получено {}", *pub, parsed.error().detail));
    key = *parsed;
  } else {
    key = builtin_publisher_key();
  }
  auto bytes = read_input_file(*path);
  if (!bytes) return fail(fmt::format("[varnish] не читаю {}: {}", *path, bytes.error()));
  auto container = read_container(*bytes, key);
  if (!container) return fail("ОТКАЗ: " + container.error());
  const SkinMeta& m = container->meta;
  out(fmt::format("id:      {}", m.id));
  out(fmt::format("kind:    {}", m.kind));
  out(fmt::format("name:    {}", m.name));
  out(fmt::format("author:  {}", m.author));
  out(fmt::format("version: {}", m.version));
  if (m.kind == kKindPillDesign) out(fmt::format("размер:  {}×{} px (натуральный размер дизайна)", m.w, m.h));
  out(fmt::format("payload: {} байт, открытый", container->payload.size()));
  if (m.kind == kKindPillDesign) {
    auto package = parse_pill_design_package(container->payload);
    if (!package) return fail("ОТКАЗ: " + package.error());
    const DataUris uris = count_data_uris(package->markup);
    out(fmt::format("пакет:   markup {} байт ({} data-URI, {} байт)", package->markup.size(), uris.count, uris.bytes));
    out(fmt::format("         css {} байт, js {} байт", package->css.size(), package->js.size()));
  }
  out("Подпись: верна (Ed25519 strict)");
  out("ИТОГ: контейнер подлинный");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return print_usage(0);
  const std::string command = argv[1];
  // Begins after the command, so the path or first option is element 0; with a command alone the
  // range is empty, and path() gives none.
  const Args args(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "keygen") return keygen(args);
  if (command == "validate") return validate(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  return print_usage(1);
}
