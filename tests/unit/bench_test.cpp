/*
 * Checks the benchmark that times recognition of a built-in recording and turns the speed into a
 * verdict, and the probe that asks the text service for its model list. The benchmark gets a fake
 * recogniser, so its times are fixed and the factor can be worked out by hand. The probe talks to
 * a loopback server with set replies. The last test runs the in-app command, which puts both parts
 * into one result.
 */
#include "blocks/bench.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "blocks/polish/polish.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::LoopbackServer;
using testing::Reply;

TEST(BenchVerdict, TheFactorChoosesTheLineAndTheAdvice) {
  const char* suitable = "Система подходит: можно оставить текущую модель";
  const char* smaller = "Возьмите модель меньше (ggml-small / ggml-base) или используйте облачное распознавание";
  // The line is chosen by the unrounded factor: 2.96 prints as 3.0 but still gets the second line,
  // while exactly 3.0 gets the first. The advice changes between 1.5 and 1.2, so the two slower
  // lines share the hint to take a smaller model.
  const struct {
    double k;
    const char* verdict;
    const char* advice;
  } cases[] = {
      {3.0, "Отлично: 3.0× быстрее реального времени — диктовка будет мгновенной", suitable},
      {std::numeric_limits<double>::infinity(), "Отлично: inf× быстрее реального времени — диктовка будет мгновенной",
       suitable},
      {2.96, "Хорошо: 3.0× быстрее реального времени — комфортно", suitable},
      {1.5, "Хорошо: 1.5× быстрее реального времени — комфортно", suitable},
      {1.2, "На грани: 1.2× — задержка будет заметной", smaller},
      {1.0, "На грани: 1.0× — задержка будет заметной", smaller},
      {0.4, "Медленно: 0.4× — система не успевает за речью", smaller},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bench_verdict(c.k), c.verdict) << c.k;
    EXPECT_EQ(bench_recommendation(c.k), c.advice) << c.k;
  }
}

// Both results are copied into the functions, so repeated calls answer alike. samples_seen is kept
// as a pointer and must outlive the Recogniser; null means the count is not wanted.
Recogniser fake_recogniser(std::expected<void, std::string> acquired,
                           std::expected<RecognitionResult, std::string> recognised, std::size_t* samples_seen = nullptr) {
  return Recogniser{
      [acquired](const std::string&, bool) { return acquired; },
      [recognised, samples_seen](std::span<const float> samples, const std::string&, const ProgressSink&,
                                 const std::atomic<bool>*) {
        if (samples_seen) *samples_seen = samples.size();
        return recognised;
      },
  };
}

TEST(ReferenceBenchmark, MeasuresTheBuiltInRecording) {
  std::size_t seen = 0;
  auto result = run_reference_benchmark(default_config(), fake_recogniser({}, RecognitionResult{5000, 700, "текст", 0}, &seen));
  // 188,890 samples at 16 kHz last 11.805625 s. Divided by the 5 s of recognition that gives about
  // 2.36, which the verdict prints as 2.4.
  EXPECT_EQ(seen, 188890u);
  EXPECT_EQ(result.audio_seconds, 11.805625);
  EXPECT_EQ(result.model_load_ms, 700u);
  EXPECT_EQ(result.infer_ms, 5000u);
  EXPECT_DOUBLE_EQ(*result.realtime_factor, 11.805625 / 5.0);
  EXPECT_GT(result.ram_used_mb, 0.0);
  EXPECT_EQ(result.transcript, "текст");
  EXPECT_EQ(result.verdict, "Хорошо: 2.4× быстрее реального времени — комфортно");
  // The benchmark itself does not ask the service, so these fields stay unset rather than false.
  EXPECT_FALSE(result.api_ms || result.api_ok || result.api_error);
}

TEST(ReferenceBenchmark, FailuresAreReportedInTheVerdict) {
  const struct {
    const char* name;
    Recogniser recogniser;
    std::string wav;
    // Compared as a whole, so a field not named in a row must hold its default: failed runs report
    // no times and no memory. The damaged recording has no length either, as that is known only
    // after the WAV data is read.
    BenchResult expected;
  } cases[] = {
      {"no model", fake_recogniser(std::unexpected(std::string("модель не найдена")), RecognitionResult{}),
       std::string(reference_recording()),
       {.audio_seconds = 11.805625,
        .verdict = "Ошибка загрузки модели: модель не найдена",
        .recommendation = "Укажите в настройках путь к GGML-модели (например ggml-large-v3-turbo.bin)"}},
      {"recognition", fake_recogniser({}, std::unexpected(std::string("сбой"))), std::string(reference_recording()),
       {.audio_seconds = 11.805625, .verdict = "Ошибка распознавания: сбой"}},
      {"damaged", fake_recogniser({}, RecognitionResult{}), "RIFF",
       {.verdict = "Встроенный эталон повреждён: не WAV-файл: нет заголовка RIFF/WAVE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_reference_benchmark(default_config(), c.recogniser, c.wav), c.expected) << c.name;
}

TEST(ReferenceBenchmark, AZeroRecognitionTimeIsAnInfiniteFactorWrittenAsNull) {
  // Dividing by 0 ms gives infinity, which JSON cannot express, so the factor is written as null
  // while the verdict text still says inf.
  auto result = run_reference_benchmark(default_config(), fake_recogniser({}, RecognitionResult{0, 3, "", 0}));
  // The measured memory differs from run to run and is replaced by a fixed number before the text
  // is compared.
  result.ram_used_mb = 12.5;
  EXPECT_EQ(json::write_compact(to_json(result)),
            R"({"audio_seconds":11.805625,"model_load_ms":3,"infer_ms":0,"realtime_factor":null,)"
            R"("ram_used_mb":12.5,"transcript":"","api_ms":null,"api_ok":null,"api_error":null,)"
            R"("verdict":"Отлично: inf× быстрее реального времени — диктовка будет мгновенной",)"
            R"("recommendation":"Система подходит: можно оставить текущую модель"})");
}

Config service_config(const std::string& base_url, const std::string& key) {
  Config config = default_config();
  config.base_url = base_url;
  config.api_key = key;
  return config;
}

TEST(PolishServiceProbe, WithoutAKeyNothingIsAsked) {
  // Only the error is set. The time and the ok flag stay unset, which keeps "not asked" apart from
  // "asked and failed".
  EXPECT_EQ(probe_polish_api(service_config("http://127.0.0.1:1", "")), (ApiProbe{.api_error = "API-ключ не задан"}));
}

TEST(PolishServiceProbe, AsksTheModelListWithTheKeyAsStored) {
  // An empty array still counts as a working service. A 401 with a JSON body is reported with its
  // status and the body rewritten compactly; a 404 page that is not JSON is reported as a decoding
  // error. The last row declares a huge length and then stalls without a body, so it must be
  // refused by the header alone.
  const struct {
    const char* name;
    Reply reply;
    std::optional<std::string> error;
  } cases[] = {
      {"models", {.body = R"({"data":[{"id":"b"},{"id":"a"}]})"}, std::nullopt},
      {"empty array", {.body = "[]"}, std::nullopt},
      {"401 with JSON", {.status = 401, .body = R"({"error": "bad key"})"}, R"(HTTP 401 Unauthorized: {"error":"bad key"})"},
      {"404 page", {.status = 404, .body = "<html>nope</html>"}, "error decoding response body"},
      {"a list declared larger than its cap", {.headers = {{"Content-Length", "419430400"}}, .body = "[]",
                                               .body_limit = 0, .stall_after_limit = true},
       kModelListTooLarge},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.route("GET", "/v1/models", c.reply);
    // Spaces around the address and its trailing slashes are removed, or the request would miss
    // /v1/models. The key is not trimmed: its two spaces follow the one after Bearer, which makes
    // three.
    auto probe = probe_polish_api(service_config(" " + server.url("/v1") + "/// ", "  k"));
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer   k") << c.name;
    // The time is reported for failed answers too, because the service did reply.
    EXPECT_TRUE(probe.api_ms.has_value()) << c.name;
    EXPECT_EQ(probe.api_ok, !c.error) << c.name;
    EXPECT_EQ(probe.api_error, c.error) << c.name;
  }
}

TEST(PolishServiceProbe, AnAddressTheClientRejectsIsAFailure) {
  // With a key present the probe gets past the key check, so the empty address is a failed attempt
  // and ok is false, not unset.
  auto probe = probe_polish_api(service_config("", "k"));
  EXPECT_EQ(probe.api_ok, false);
  EXPECT_TRUE(probe.api_error.has_value());
}

TEST(InAppBenchmark, TheCommandAddsTheServiceCheckToTheMeasurement) {
  // Must exist before the command runs, so that no real settings or models are found.
  testing::TempHome home;  // no settings, no model
  auto result = cmd_run_benchmark();
  EXPECT_EQ(result.audio_seconds, 11.805625);
  // rfind with position 0 tests the start alone, so more text may follow the message.
  EXPECT_EQ(result.verdict.rfind("Ошибка загрузки модели: модель не найдена", 0), 0u) << result.verdict;
  EXPECT_EQ(result.api_error, "API-ключ не задан");
  EXPECT_FALSE(result.api_ms || result.api_ok || result.infer_ms);
}

}  // namespace
}  // namespace talvane
