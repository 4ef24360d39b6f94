// notary: the publisher's Ed25519 key pair and the detached signatures of
// models.json, messages.json and servers.json. It stands apart from the
// application on purpose: libsodium, the standard library and the programs'
// one reader of input files and one writer of output files, nothing else.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "platform/input_file.h"
#include "platform/output_file.h"

namespace {

using talvane::fs::describe;

// A key file is 65 bytes; blank lines around the key are allowed.
constexpr std::size_t kKeyFileMaxBytes = 512;
// The largest document the application accepts: the model catalogue
// (4 MiB; the message feed and the server list are 64 KiB).
constexpr std::size_t kDocumentMaxBytes = 4u << 20;

constexpr std::string_view kUsage =
    "notary — подпись файлов издателя Talvane (models.json / messages.json)\n"
    "\n"
    "keygen --out PATH\n"
    "        Создать пару ключей издателя моделей. Приватный (64 hex-символа\n"
    "        от 32-байтного seed, 0600) — в PATH; публичный hex печатается в\n"
    "        stdout (вшивается в MODELS_PUBKEY_HEX в blocks/model_store).\n"
    "        Существующий PATH не перезаписывается.\n"
    "sign --key PATH FILE\n"
    "        Подписать models.json ИЛИ messages.json: Ed25519 над точными\n"
    "        байтами файла; hex-подпись пишется в FILE.sig. Приложение\n"
    "        проверяет оба строгой verify_strict с вшитым публичным ключом\n"
    "        (один ключ издателя; приватный ключ не выводится). Перед\n"
    "        публикацией ленты сообщений прогоните\n"
    "        `herald check FILE` — она повторяет проверку приложения\n"
    "        без приватного ключа.\n";

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Two lower-case digits per byte into `out`, which has room for them.
void write_hex(const unsigned char* bytes, std::size_t size, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string out(2 * size, '\0');
  write_hex(bytes, size, out.data());
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Secret bytes that are wiped when they go out of scope.
struct Secret {
  unsigned char seed[crypto_sign_SEEDBYTES]{};
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES]{};
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES]{};
  ~Secret() {
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(secret_key, sizeof secret_key);
  }
};

// One UTF-8 sequence at `pos`; -1 for an invalid one.
long next_code_point(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return -1;
  long cp = len == 1 ? b : b & (0x7f >> len);
  for (int i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c >> 6) != 2) return -1;
    cp = (cp << 6) | (c & 0x3f);
  }
  static const long min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  pos += len;
  return cp;
}

bool valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (next_code_point(s, pos) < 0) return false;
  return true;
}

bool white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// Removes white space from both ends of valid UTF-8.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  std::vector<std::size_t> starts;
  std::vector<bool> space;
  for (std::size_t pos = 0; pos < s.size();) {
    starts.push_back(pos);
    space.push_back(white_space(next_code_point(s, pos)));
  }
  std::size_t first = 0;
  while (first < starts.size() && space[first]) ++first;
  if (first == starts.size()) return {};
  begin = starts[first];
  std::size_t last = starts.size();
  while (last > first && space[last - 1]) --last;
  std::size_t end = last < starts.size() ? starts[last] : s.size();
  return s.substr(begin, end - begin);
}

int fail(const std::string& line) {
  std::cerr << line << "\n";
  return 1;
}

std::string exists_text(const std::string& path) {
  return "[notary] " + path + " уже существует — НЕ перезаписываю (ротация ключа ломает проверку у всех установок)";
}

int keygen(const std::vector<std::string>& args) {
  std::optional<std::string> out_path;
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--out") {
      out_path = args[i + 1];
      break;
    }
  if (!out_path) return fail("keygen: укажите --out PATH");
  const std::string& path = *out_path;

  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return fail(exists_text(path));
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("[notary] не создать каталог " + parent.string() + ": " + ec.message());
  }

  Secret key;
  // getrandom through libsodium's own source; it aborts rather than return
  // weak bytes, so a failure here means the source could not be opened.
  if (sodium_init() < 0) return fail("[notary] нет случайности: " + os_error(errno ? errno : EIO));
  randombytes_buf(key.seed, sizeof key.seed);
  crypto_sign_seed_keypair(key.public_key, key.secret_key, key.seed);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return fail(exists_text(path));
    return fail("[notary] приватный ключ не записан: " + path + ": " + os_error(errno));
  }
  // The key's text lives only in this fixed buffer, wiped after the write.
  char line[2 * crypto_sign_SEEDBYTES + 1];
  write_hex(key.seed, sizeof key.seed, line);
  line[sizeof line - 1] = '\n';
  bool ok = talvane::fs::write_all(fd, std::string_view(line, sizeof line)) && ::fsync(fd) == 0;
  int err = errno;
  sodium_memzero(line, sizeof line);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return fail("[notary] приватный ключ не записан: " + path + ": " + os_error(err));

  std::cout << "Приватный ключ записан: " << path << " (0600, СЕКРЕТ — в репо не класть; копия вне машины)\n"
            << "Публичный ключ (hex) — вшить в MODELS_PUBKEY_HEX (blocks/model_store):\n"
            << to_hex(key.public_key, sizeof key.public_key) << "\n";
  return 0;
}

int sign(const std::vector<std::string>& args) {
  std::optional<std::string> key_path;
  std::optional<std::string> file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--key") {
      if (i + 1 < args.size()) {
        key_path = args[++i];
      } else {
        key_path.reset();
      }
    } else if (a.size() >= 2 && a.rfind("--", 0) == 0) {
      continue;
    } else if (!file) {
      file = a;
    }
  }
  if (!key_path) return fail("sign: укажите --key PATH (приватный ключ от keygen)");
  if (!file) return fail("sign: укажите путь к models.json или messages.json");

  auto key_text = talvane::fs::read_secret_input(*key_path, kKeyFileMaxBytes);
  if (!key_text) return fail("[notary] не читаю ключ " + *key_path + ": " + describe(key_text.error(), os_error));
  if (!valid_utf8(key_text->view()))
    return fail("[notary] не читаю ключ " + *key_path + ": stream did not contain valid UTF-8");
  std::string_view hex = trim(key_text->view());
  if (hex.size() % 2 != 0) return fail("[notary] ключ " + *key_path + ": нечётная длина hex-строки");

  // Decoded straight into the wiped seed; only the count goes further.
  Secret key;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]);
    int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return fail("[notary] ключ " + *key_path + ": битый hex: invalid digit found in string");
    if (i / 2 < sizeof key.seed) key.seed[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
  }
  if (hex.size() / 2 != crypto_sign_SEEDBYTES)
    return fail("[notary] ключ должен быть 64 hex-символа (32 байта), в файле " + std::to_string(hex.size() / 2) +
                " байт");

  auto document = talvane::fs::read_input(*file, kDocumentMaxBytes);
  if (!document) return fail("[notary] не читаю " + *file + ": " + describe(document.error(), os_error));

  if (sodium_init() < 0) return fail("[notary] libsodium не запускается");
  crypto_sign_seed_keypair(key.public_key, key.secret_key, key.seed);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(document->data()), document->size(),
                       key.secret_key);

  std::string sig_path = *file + ".sig";
  std::string line = to_hex(signature, sizeof signature) + "\n";
  // A new file renamed over FILE.sig: whatever stands at that name (a FIFO,
  // a link) is replaced, never opened or followed.
  if (auto written = talvane::fs::replace_with(sig_path, line, {.mode = 0644}); !written)
    return fail("[notary] подпись не записана: " + os_error(written.error().err));

  std::cout << "Подпись (Ed25519, hex) записана: " << sig_path << "\n"
            << "Публичный ключ (hex): " << to_hex(key.public_key, sizeof key.public_key) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "keygen") return keygen(args);
  if (args[0] == "sign") return sign(args);
  std::cout << kUsage;
  return 1;
}
