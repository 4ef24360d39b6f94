// The update check, install, relaunch and self-test of the application,
// against a scripted HTTP client, a temporary home and a temporary
// installation.
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "blocks/updates/check.h"
#include "blocks/updates/e2e.h"
#include "blocks/updates/install.h"
#include "lib/config.h"
#include "platform/crypto.h"
#include "platform/update_install.h"
#include "support/fake_http_client.h"
#include "support/installation_fixture.h"
#include "support/minisign_fixture.h"
#include "support/tar_fixture.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeRoute;
using testing::TarMember;

// Both URLs are answered by the fake client, so nothing leaves the machine.
const std::string kFeedUrl = "https://updates.test/u/latest.json";
const std::string kArchiveUrl = "https://updates.test/u/talvane-1.18.0.tar.gz";

// The fixture fills an UpdateEnv whose outside effects are all recorded: HTTP requests, events,
// notifications, server list refreshes and relaunches. A usual test serves a release, serves a
// feed that names it, runs the check, which stores the found record in env.pending, and then
// installs from that record.
class UpdateCommands : public ::testing::Test {
 protected:
  // One key pair serves the whole suite, so it is generated once. The directory is held by pointer
  // so that it can be removed at the end of the suite and not at static destruction.
  static void SetUpTestSuite() {
    keys_ = new testing::TempDir("update-keys");
    key_ = testing::make_minisign_key(keys_->path(), "update");
  }
  static void TearDownTestSuite() { delete keys_; }

  void SetUp() override {
    env.app_version = "1.17.7";
    // The default endpoint has no route. SetUp stores kFeedUrl in the settings, and that one takes
    // precedence. With requireSignedVersion on, the signature also has to name the version it was
    // made for.
    env.updater_config = {{"endpoints", {"https://default.test/latest.json"}},
                          {"pubkey", key_.public_base64()},
                          {"requireSignedVersion", true}};
    env.http = http;
    env.events = events;
    env.notify = [this](const std::string& body) { notifications.push_back(body); };
    env.refresh_server_list = [this] { ++refreshes; };
    env.pending = std::make_shared<PendingUpdate>();
    env.install = std::make_shared<UpdateInstallState>();
    // Evaluated at each call, so a test can point env.executable at another installation after
    // SetUp.
    env.executable = [this] { return installation / "bin/talvane"; };
    env.relaunch = [this](const stdfs::path& executable) { relaunched.push_back(executable); };
    testing::write_text(installation / updater::kInstallationMarker, "");
    testing::write_text(installation / "bin/talvane", "old");
    ::chmod((installation / "bin/talvane").c_str(), 0755);
    use_endpoint(kFeedUrl);
  }

  void use_endpoint(const std::string& endpoint) {
    ASSERT_TRUE(update_config([&](Config& c) { c.update_endpoint = endpoint; }));
  }
  // The text in extra is pasted between two JSON fields and must end with a comma. The signature
  // is read at the moment of the call, so serve_release has to run first when the install is meant
  // to pass verification.
  void serve_feed(const std::string& version, const std::string& extra = "") {
    http->route(kFeedUrl, FakeRoute{.body = R"({"version":")" + version + R"(",)" + extra + R"("url":")" +
                                            kArchiveUrl + R"(","signature":")" + signature_ + R"("})"});
  }
  // A release archive signed for `signed_version`, served in 1,000-byte pieces.
  void serve_release(const std::string& program, const std::string& signed_version) {
    std::string archive = testing::make_tar_gz({{TarMember::File, "./.talvane-installation", ""},
                                                {TarMember::File, "./bin/talvane", program, "", 0755}});
    // The signer works on a file, so the archive is written into the key directory and signed from
    // there. The signed version goes into the comment as "version:1.18.0", for example, and may
    // differ on purpose from what the feed says.
    auto file = keys_->path() / "release.tar.gz";
    testing::write_text(file, archive);
    signature_ = crypto::base64_encode(testing::minisign_sign(key_, file, "version:" + signed_version));
    http->route(kArchiveUrl, FakeRoute{.body = archive, .chunk_size = 1000});
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events->events()) names.push_back(e.name);
    return names;
  }

  static inline testing::TempDir* keys_ = nullptr;
  static inline testing::MinisignKey key_;
  testing::TempHome home;
  testing::TempDir place{"installation"};
  stdfs::path installation = place / "talvane";
  std::shared_ptr<testing::FakeHttpClient> http = std::make_shared<testing::FakeHttpClient>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  // Enough for tests that only check the feed; serve_release replaces it with a real signature.
  std::string signature_ = "c2ln";
  std::vector<std::string> notifications;
  int refreshes = 0;
  std::vector<stdfs::path> relaunched;
  UpdateEnv env;
};

TEST_F(UpdateCommands, CheckFindsAnUpdateAndNotifiesOncePerVersion) {
  // The feed's 08:05:00Z comes back as "8:05:00.0 +00:00:00": the hour loses its leading zero, and
  // the missing fraction is shown as .0.
  serve_feed("1.18.0", R"("pub_date":"2026-03-01T08:05:00Z",)");
  auto result = run_update_check(env);
  EXPECT_EQ(json::write_compact(to_json(result)),
            R"({"current":"1.17.7","available":{"version":"1.18.0","notes":null,"pub_date":"2026-03-01 8:05:00.0 +00:00:00"},"error":null,"endpoint":"https://updates.test/u/latest.json"})");
  ASSERT_TRUE(env.pending->record);
  EXPECT_EQ(env.pending->record->url, kArchiveUrl);
  EXPECT_EQ(notifications, std::vector<std::string>{"Доступна версия 1.18.0. Настройки → вкладка „Обновления“"});
  EXPECT_EQ(load_config().last_update_notified, "1.18.0");
  EXPECT_EQ(refreshes, 1);

  (void)run_update_check(env);
  // The second check finds 1.18.0 again, but that version is already saved as
  // last_update_notified, so no new notice appears. 1.19.0 differs and gives the second one.
  EXPECT_EQ(notifications.size(), 1u);
  serve_feed("1.19.0");
  (void)run_update_check(env);
  EXPECT_EQ(notifications.size(), 2u);
  // Three checks, three refreshes: unlike the notice, the refresh does not depend on the version.
  EXPECT_EQ(refreshes, 3);
}

TEST_F(UpdateCommands, CheckErrorsComeInsideTheResult) {
  struct Case {
    std::string endpoint;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ht tp://bad", "некорректный update_endpoint: "},
      {"http://updates.test/latest.json",
       "endpoint'ы отклонены: The configured updater endpoint must use a secure protocol like `https`."},
      {kFeedUrl, "the update feed https://updates.test/u/latest.json answered 500 Internal Server Error"},
  };
  http->route(kFeedUrl, FakeRoute{.status = 500});
  // Stands for an update found by an earlier check; a failing check must not clear it.
  env.pending->record = updater::UpdateRecord{"1.18.0", {}, {}, kArchiveUrl, "s"};
  for (const auto& c : cases) {
    use_endpoint(c.endpoint);
    auto result = run_update_check(env);
    ASSERT_TRUE(result.error) << c.endpoint;
    // Only the start is compared, because the first case's text goes on with a detail about the
    // malformed URL.
    EXPECT_TRUE(result.error->starts_with(c.error)) << *result.error;
    EXPECT_EQ(result.endpoint, c.endpoint);
    EXPECT_FALSE(result.available);
  }
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(env.pending->record->version, "1.18.0");  // an earlier find stays installable
  EXPECT_EQ(http->requests().size(), 1u);              // only the well-formed https endpoint was asked
}

// A feed whose archive would come over plain http is refused by the check
// itself, like any other invalid feed: nothing is offered, nothing kept.
TEST_F(UpdateCommands, CheckRefusesAFeedWithAnInsecureArchive) {
  struct Case {
    std::string archive_url;
    std::optional<std::string> error;  // none: the update is offered
  };
  // The scheme decides, not the port: http on 443 is refused, while https on 80 is accepted. The
  // bracketed IPv6 hosts also make the URL parser tell the colons of the address from the one
  // before the port.
  const std::vector<Case> cases = {
      {"http://updates.test/u/talvane-1.18.0.tar.gz", updater::kInsecureArchiveText},
      {"http://[::1]:443/u/talvane-1.18.0.tar.gz", updater::kInsecureArchiveText},
      {"https://[::1]:80/u/talvane-1.18.0.tar.gz", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a record found at the end can only come from this check.
    env.pending->record.reset();
    http->route(kFeedUrl, FakeRoute{.body = R"({"version":"1.18.0","url":")" + c.archive_url +
                                            R"(","signature":"c2ln"})"});
    testing::LogCapture log;
    auto result = run_update_check(env);
    EXPECT_EQ(result.error, c.error) << c.archive_url;
    EXPECT_EQ(result.available.has_value(), !c.error) << c.archive_url;
    EXPECT_EQ(env.pending->record.has_value(), !c.error) << c.archive_url;
    if (c.error) {
      EXPECT_NE(log.text().find("[update] ошибка проверки: " + *c.error), std::string::npos) << log.text();
    }
  }
  EXPECT_EQ(refreshes, 1);  // only after the check that found a valid feed
}

TEST_F(UpdateCommands, NoUpdateStillRefreshesTheServerList) {
  // Status 204 means that the feed has nothing newer. It counts as a successful check without an
  // error, hence the refresh.
  http->route(kFeedUrl, FakeRoute{.status = 204});
  auto result = run_update_check(env);
  EXPECT_FALSE(result.available);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(refreshes, 1);
}

TEST(UpdatePubDate, DisplayForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-03-01T08:05:00Z", "2026-03-01 8:05:00.0 +00:00:00"},
      {"2026-03-01T18:05:07.120+03:00", "2026-03-01 18:05:07.12 +03:00:00"},
      {"2026-03-01T00:00:00.000000001-05:30", "2026-03-01 0:00:00.000000001 -05:30:00"},
  };
  // Trailing zeros of the fraction are dropped, so .120 becomes .12, while all nine digits of
  // .000000001 stay. The offset gains seconds, and the time is shown in the feed's own offset, not
  // converted to UTC.
  for (const auto& [feed, shown] : cases) EXPECT_EQ(display_pub_date(*updater::parse_rfc3339(feed)), shown) << feed;
}

TEST_F(UpdateCommands, InstallBeforeAnyCheckIsRefused) {
  auto done = install_pending_update(env);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kCheckFirstText);
  // With no stored record, the refusal comes before any network use.
  EXPECT_TRUE(http->requests().empty());
}

TEST_F(UpdateCommands, InstallDownloadsVerifiesInstallsAndRelaunches) {
  // The release comes first, because serve_feed copies the signature that it creates.
  serve_release("new program", "1.18.0");
  serve_feed("1.18.0");
  ASSERT_TRUE(run_update_check(env).available);
  auto done = install_pending_update(env);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testing::read_text(installation / "bin/talvane"), "new program");
  EXPECT_EQ(relaunched, std::vector<stdfs::path>{installation / "bin/talvane"});
  auto seen = events->events();
  // Guards the indexing below, which needs a progress event before the finishing one.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), (RecordingEventSink::Event{"update-download-finished", "null"}));
  // The next-to-last event is the final progress report, so its downloaded count is the archive's
  // full size. The first event must give the same number as its total, with 1000 downloaded after
  // the first piece.
  std::size_t size = std::stoul(json::parse_strict(seen[seen.size() - 2].payload)->at("downloaded").dump());
  EXPECT_EQ(seen.front().payload, R"({"downloaded":1000,"total":)" + std::to_string(size) + "}");
  EXPECT_EQ(http->requests().back().headers.at(0).second, "application/octet-stream");
}

TEST_F(UpdateCommands, InAPrefixSharedWithOtherProgramsOnlyTheOwnDirectoryChanges) {
  testing::SharedPrefix local(home.path() / ".local");
  // Captured by reference: the path is read from the SharedPrefix whenever the installer asks, so
  // local must outlive those calls.
  env.executable = [&] { return local.installation / "bin/talvane"; };
  // Taken before the update; comparing it at the end shows that the neighbouring programs' files
  // were left alone.
  const auto others = local.others();
  serve_release("new program", "1.18.0");
  serve_feed("1.18.0");
  ASSERT_TRUE(run_update_check(env).available);
  auto done = install_pending_update(env);
  ASSERT_TRUE(done) << done.error();
  // Read by its path in the prefix's bin, while the relaunch uses the path inside the installation
  // directory. Both have to lead to the new program.
  EXPECT_EQ(testing::read_text(local.prefix / "bin/talvane"), "new program");
  EXPECT_EQ(relaunched, std::vector<stdfs::path>{local.installation / "bin/talvane"});
  EXPECT_EQ(local.others(), others);
}

TEST_F(UpdateCommands, RefusalsBeforeAnyDownload) {
  // Earlier install rules put the marker into ~/.local itself.
  const stdfs::path local = home.path() / ".local";
  testing::write_text(local / updater::kInstallationMarker, "");
  testing::write_text(local / "bin/talvane", "old");
  testing::write_text(local / "bin/other-tool", "other");
  testing::write_text(local / "share/keyrings/login.keyring", "secret keyring");
  // A valid release is on offer, so the refusal cannot be blamed on a missing archive.
  serve_release("new program", "1.18.0");
  struct Case {
    const char* name;
    stdfs::path executable;
    std::string archive_url;
    std::string error;  // the start of the text
  };
  const std::vector<Case> cases = {
      {"installation shared with other programs", local / "bin/talvane", kArchiveUrl,
       "обновление не установлено: Talvane установлен в общую папку " + local.string()},
      {"plain http archive", installation / "bin/talvane", "http://updates.test/u/talvane-1.18.0.tar.gz",
       updater::kInsecureArchiveText},
  };
  for (const auto& c : cases) {
    const auto before = testing::snapshot(home.path());
    env.executable = [&] { return c.executable; };
    // The record is set directly instead of through a check, because the check itself already
    // refuses an http archive. This proves that the install step makes its own test.
    env.pending->record = updater::UpdateRecord{"1.18.0", {}, {}, c.archive_url, signature_};
    testing::LogCapture log;
    auto done = install_pending_update(env);
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.name << ": " << done.error();
    EXPECT_NE(log.text().find("[update] установка не удалась: " + c.error), std::string::npos) << c.name;
    EXPECT_TRUE(http->requests().empty()) << c.name;
    EXPECT_TRUE(events->events().empty()) << c.name;
    // The snapshot covers the whole home directory, including the keyring and the other tool.
    EXPECT_EQ(testing::snapshot(home.path()), before) << c.name;
  }
}

TEST_F(UpdateCommands, StartRemovesWhatAKilledInstallLeft) {
  testing::SharedPrefix local(home.path() / ".local", "old");
  env.executable = [&] { return local.installation / "bin/talvane"; };
  updater::InstallSteps steps;
  // Returning false stops the install at that step, as a kill would. By RemoveOld the new tree is
  // already in place, so install_archive reports failure although the new program is there.
  steps.reached = [](updater::InstallStep step) { return step != updater::InstallStep::RemoveOld; };
  ASSERT_FALSE(updater::install_archive(testing::make_tar_gz(testing::release_members("new program")),
                                        local.installation, steps));
  // The three names are python3, talvane and the staging directory with the old tree.
  ASSERT_EQ(testing::names_in(local.prefix / "lib").size(), 3u);  // the old tree is still beside the new one
  testing::LogCapture log;
  finish_interrupted_update(env);
  EXPECT_EQ(testing::read_text(local.prefix / "bin/talvane"), "new program");
  // The staging name ends in a varying part, so only its fixed beginning is looked for.
  EXPECT_NE(log.text().find("[update] удалён брошенный каталог " + (local.prefix / "lib/.talvane.staging-").string()),
            std::string::npos)
      << log.text();
  EXPECT_EQ(testing::names_in(local.prefix / "lib"), (std::vector<std::string>{"python3", "talvane"}));
}

TEST_F(UpdateCommands, BadSignatureFailsWithoutFinishedEventAndBlocksTheRelaunch) {
  // The signature itself is valid, but it names 1.17.0 while the feed offers 1.18.0. Without the
  // version check, this would install an older release as an update.
  serve_release("new program", "1.17.0");  // an old release passed off as new
  serve_feed("1.18.0");
  ASSERT_TRUE(run_update_check(env).available);
  testing::LogCapture log;
  auto done = install_pending_update(env);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update signature was made for version 1.17.0, not for 1.18.0");
  EXPECT_NE(log.text().find("[update] установка не удалась: the update signature was made"), std::string::npos);
  EXPECT_EQ(testing::read_text(installation / "bin/talvane"), "old");
  // Progress is reported because the archive is downloaded before its signature can be checked;
  // the finished event must not follow.
  for (const auto& name : event_names()) EXPECT_EQ(name, "update-progress");
  // The failed install is remembered in env.install, so a relaunch requested afterwards is refused
  // as well.
  auto relaunch = cmd_update_relaunch(env);
  ASSERT_FALSE(relaunch);
  EXPECT_EQ(relaunch.error(), kRelaunchAfterFailureText);
  EXPECT_TRUE(relaunched.empty());
}

TEST_F(UpdateCommands, RelaunchWaitsForARunningInstallAndASecondInstallIsRefused) {
  env.pending->record = updater::UpdateRecord{"1.18.0", {}, {}, kArchiveUrl, "s"};
  // Set without the lock, which is fine here because no second thread exists yet.
  env.install->phase = UpdateInstallState::Phase::Running;
  auto second = install_pending_update(env);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kInstallRunningText);

  std::atomic<bool> returned = false;
  // The relaunch runs in its own thread, because it blocks while the phase is Running.
  std::thread page([&] {
    (void)cmd_update_relaunch(env);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Not a fatal check: leaving the test here would destroy a joinable thread and end the process.
  EXPECT_FALSE(returned);
  {
    // The phase changes under the lock that the waiter uses, so the change cannot slip in between
    // its look at the phase and its going to sleep. The notification then wakes it.
    std::lock_guard guard(env.install->lock);
    env.install->phase = UpdateInstallState::Phase::Installed;
  }
  env.install->changed.notify_all();
  page.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(relaunched.size(), 1u);
}

TEST_F(UpdateCommands, SelfTestInstallsOnceAndSkipsAfterwards) {
  serve_release("new program", "1.18.0");
  serve_feed("1.18.0");
  testing::LogCapture log;
  update_e2e_steps(env);
  const stdfs::path sentinel = home.path() / kUpdateE2eSentinel;
  EXPECT_EQ(testing::read_text(sentinel), "e2e");
  struct stat st{};
  ASSERT_EQ(::stat(sentinel.c_str(), &st), 0);
  // Only the owner may read or write the sentinel.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(relaunched.size(), 1u);
  EXPECT_NE(log.text().find("[update-e2e] чек: current=1.17.7 available=1.18.0 error=None"), std::string::npos);

  // The second run sees the sentinel and stops, so the relaunch count stays at one. Without it,
  // each relaunched program would run the self-test again.
  update_e2e_steps(env);
  EXPECT_EQ(relaunched.size(), 1u);
  EXPECT_NE(log.text().find("[update-e2e] sentinel найден (" + sentinel.string() + ") — пропускаю"), std::string::npos);
}

TEST_F(UpdateCommands, SelfTestSentinelRules) {
  const stdfs::path sentinel = home.path() / kUpdateE2eSentinel;
  // A link at the sentinel's place is never written through.
  stdfs::create_symlink(home.path() / "elsewhere", sentinel);
  // The link points to a file that does not exist, so writing through it would create "elsewhere",
  // which the next line rules out.
  EXPECT_FALSE(write_update_e2e_sentinel(sentinel));
  EXPECT_FALSE(stdfs::exists(home.path() / "elsewhere"));
  // Removed so that the HOME cases below cannot end early on a sentinel that is already there.
  stdfs::remove(sentinel);

  struct Case {
    const char* name;
    std::optional<std::string> home_value;
  };
  // Unset, relative and empty values must all be refused before any request, since the sentinel
  // could not be placed reliably. HOME is set back to the temporary directory after the loop.
  for (const Case& c : {Case{"unset", std::nullopt}, Case{"relative", "home/user"}, Case{"empty", ""}}) {
    if (c.home_value) ::setenv("HOME", c.home_value->c_str(), 1);
    else ::unsetenv("HOME");
    testing::LogCapture log;
    update_e2e_steps(env);
    EXPECT_NE(log.text().find("[update-e2e] HOME не задан или непригоден"), std::string::npos) << c.name;
    EXPECT_TRUE(http->requests().empty()) << c.name;
  }
  ::setenv("HOME", home.path().c_str(), 1);
}

TEST_F(UpdateCommands, SelfTestWithoutUpdateWritesNoSentinel) {
  http->route(kFeedUrl, FakeRoute{.status = 204});
  testing::LogCapture log;
  update_e2e_steps(env);
  // The two lines are matched as one string, so they must follow each other directly. An absent
  // update is shown as "нет" and an absent error as "None".
  EXPECT_NE(log.text().find("[update-e2e] чек: current=1.17.7 available=нет error=None\n[update-e2e] обновления нет — тест чека завершён"),
            std::string::npos)
      << log.text();
  // Without an install there is nothing to guard against repeating, so a later run may try again.
  EXPECT_FALSE(stdfs::exists(home.path() / kUpdateE2eSentinel));
}

}  // namespace
}  // namespace talvane
