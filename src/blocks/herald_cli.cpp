/*
 * Checks a signed message feed from the command line. With no arguments, or a first word other
 * than check, run prints the usage text; otherwise check parses the options, reads the feed and
 * its signature under size limits and leaves the verdict to messages::verify_and_parse_feed. From
 * check, exit code 2 means a bad command line or an unreadable file, 1 an oversized file or a
 * refused feed, and 0 an accepted one.
 */
#include "blocks/herald_cli.h"

#include <optional>

#include "blocks/messages/messages.h"
#include "platform/fs.h"
#include "platform/input_file.h"
#include "platform/text.h"

namespace talvane::herald {
namespace {

constexpr std::size_t kSignatureMaxBytes = 512;

constexpr std::string_view kUsage =
    "herald — безопасная проверка подписанной ленты сообщений Talvane\n"
    "\n"
    "check FILE [--sig FILE.sig]\n"
    "        Проверить ленту ровно так же, как приложение: Ed25519\n"
    "        verify_strict над точными байтами FILE вшитым боевым публичным\n"
    "        ключом (MODELS_PUBKEY_HEX) + строгая схема (schema 1,\n"
    "        revision >= 1, <= 64 КиБ, <= 50 сообщений, CTA-allowlist).\n"
    "        --sig не задан → подпись ищется в FILE.sig (создаёт\n"
    "        `notary sign --key PATH FILE`). Приватный ключ не нужен.\n"
    "        stdout: только revision, количество сообщений и их id.\n"
    "        Ошибка → ненулевой код выхода. Ничего не пишет и не публикует.\n";

int check(const std::vector<std::string>& args, std::string_view public_key_hex, std::ostream& out,
          std::ostream& err) {
  std::optional<std::string> file;
  std::optional<std::string> sig_path;
  // Starts at 1 because args[0] is the command word itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--sig") {
      // The next argument is taken as the path as it stands, even when it begins with two dashes.
      // A closing --sig without a value drops an earlier one, so the path falls back to FILE.sig.
      if (i + 1 < args.size()) {
        sig_path = args[++i];
      } else {
        sig_path.reset();
      }
    } else if (a.size() >= 2 && a.starts_with("--")) {
      err << "[herald] неизвестный флаг " << a << "\n";
      return 2;
    } else if (!file) {
      file = a;
    }
  }
  if (!file) {
    err << "[herald] check: укажите путь к messages.json\n";
    return 2;
  }
  std::string signature_path = sig_path.value_or(*file + ".sig");

  auto bytes = fs::read_input(*file, messages::kFeedMaxBytes);
  // Too large is split from the other read faults because it counts as a refusal of the content
  // (exit 1), while a file that cannot be read ends with 2.
  if (!bytes && bytes.error().fault == fs::InputFault::TooLarge) {
    // Named as what a read through a limit of one byte more would give.
    err << "[herald] " << *file << " — " << messages::kFeedMaxBytes + 1
        << " байт больше 64 КиБ, отклонено до парсинга\n";
    return 1;
  }
  if (!bytes) {
    err << "[herald] не читаю " << *file << ": " << fs::describe(bytes.error(), fs::os_error_text) << "\n";
    return 2;
  }
  auto signature = fs::read_input(signature_path, kSignatureMaxBytes);
  if (!signature && signature.error().fault == fs::InputFault::TooLarge) {
    err << "[herald] " << signature_path << " — " << signature.error().size << " байт больше 512, не похоже на подпись\n";
    return 1;
  }
  if (!signature) {
    err << "[herald] не читаю подпись " << signature_path << ": " << fs::describe(signature.error(), fs::os_error_text)
        << "\n";
    return 2;
  }
  // Only the signature text is trimmed, so a final newline in the .sig file does no harm. The feed
  // bytes go on untouched, since the signature covers them exactly.
  std::string signature_text(text::trim(text::from_utf8_lossy(*signature)));
  auto feed = messages::verify_and_parse_feed(*bytes, signature_text, public_key_hex);
  if (!feed) {
    err << "[herald] ЛЕНТА ОТКЛОНЕНА: " << feed.error() << "\n";
    return 1;
  }
  out << "revision: " << feed->revision << "\n";
  out << "сообщений: " << feed->messages.size() << "\n";
  for (const auto& m : feed->messages) out << "  id: " << m.id << "\n";
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::string_view public_key_hex, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    out << kUsage;
    return 0;
  }
  if (args[0] == "check") return check(args, public_key_hex, out, err);
  out << kUsage;
  return 1;
}

}  // namespace talvane::herald
