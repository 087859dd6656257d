// Account sign-in against tests/net/auth_standin.py (python3's http.server
// on 127.0.0.1, plain and over TLS with the test CA): the browser sign-in
// and its failures, the secret file's place and modes, the session proof,
// the handle and sign-out jobs; SHA-256 and HMAC-SHA256 vectors. The
// browser opener and the waits between polls are replaced; every wait of
// the test itself is bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/vask/vask_account.h"
#include "runtime/platform/platform_process.h"
#include "tests/net/lobby_standin.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes two lower-case digits a byte, high half first, so 0xba becomes "ba". The case matters:
// the vectors are compared as text, and the session proof test uses this text itself as the HMAC
// key.
std::string hex_of(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// The stand-in, its script file and the requests it saw.
class AuthStandin {
 public:
  explicit AuthStandin(const fs::path& dir) : script_(dir / "script.json"), log_(dir / "requests.log") {}
  // The order matters. Killing the child ends its output, so the reader's blocking read returns
  // and the join can finish. The reader uses child_ until then, so the child may be freed only
  // after the join. When start() failed before there was a child, there is no thread to join
  // either.
  ~AuthStandin() {
    if (!child_) return;
    plat_child_kill(child_);
    if (reader_.joinable()) reader_.join();
    plat_child_wait(child_);
    plat_child_free(child_);
  }
  // Returns true once the child has printed its port. On false after the child has started, the
  // object still owns process and thread, and the destructor ends both.
  bool start(bool tls = false) {
    script({});
    // bodies() reads this log from its beginning, so lines left by an earlier run would count as
    // requests to this one.
    fs::remove(log_);
    PlatChildSpec spec;
    spec.argv = {KESTROVA_SYSTEM_PYTHON, AUTH_STANDIN_SCRIPT, script_.string(), log_.string()};
    if (tls) {
      const TestPki& pki = test_pki();
      if (!pki.ok) return false;
      spec.argv.push_back(pki.cert);
      spec.argv.push_back(pki.key);
    }
    spec.lower_priority = false;
    spec.timeout_ms = 300000;
    std::string err;
    child_ = plat_child_start(spec, &err);
    if (!child_) {
      ADD_FAILURE() << "stand-in did not start: " << err;
      return false;
    }
    // The reader runs for the child's whole life, not just until the READY line, so later output
    // keeps being drained. It starts after child_ is set and touches only child_ and out_, the
    // latter under m_.
    reader_ = std::thread([this] {
      char buf[4096];
      long n;
      while ((n = plat_child_read(child_, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> g(m_);
        out_.append(buf, size_t(n));
      }
    });
    // Gives up after 2000 rounds of 5 ms, about 10 seconds, and leaves at once when the port is
    // known.
    for (int i = 0; i < 2000 && port_ == 0; i++) {
      {
        // The lock lives in its own block so that it is released before the sleep; otherwise the
        // reader could hardly append the line this loop waits for.
        std::lock_guard<std::mutex> g(m_);
        const size_t at = out_.find("READY ");
        // A read may end in the middle of the line: "READY 54" on the way to "READY 54321" would
        // parse as port 54. The port is therefore taken only once the newline has arrived too. The
        // 6 skips "READY ", and atoi stops at the newline.
        if (at != std::string::npos && out_.find('\n', at) != std::string::npos) port_ = std::atoi(out_.c_str() + at + 6);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return port_ > 0;
  }
  // path -> [[status, body], ...]
  void script(const nlohmann::json& j) {
    // Tests swap the script while the server runs. The new text goes to a side file, which the
    // temporary stream closes at the end of its statement, and the rename then replaces the script
    // in one step, so a reader finds the old script or the new one but never half of one.
    const fs::path tmp = script_.string() + ".new";
    std::ofstream(tmp) << j.dump();
    fs::rename(tmp, script_);
  }
  // Useful only after start() has returned true; until then the port in it is 0.
  std::string url(const char* scheme = "ws") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/lobby";
  }
  // The bodies of the requests to path so far (each is in the log before
  // its answer leaves).
  std::vector<std::string> bodies(const std::string& path) {
    std::ifstream f(log_);
    std::vector<std::string> r;
    std::string line;
    // The trailing space ends the path, so a request to a longer path with the same beginning does
    // not match. What follows it on the line is the body in hex. With no log yet the loop does not
    // run and the result is empty.
    const std::string key = "req " + path + " ";
    while (std::getline(f, line))
      if (line.compare(0, key.size(), key) == 0) r.push_back(from_hex(line.substr(key.size())));
    return r;
  }

 private:
  fs::path script_, log_;
  PlatChild* child_ = nullptr;
  std::thread reader_;
  // Guards out_, which the reader appends to and start() searches. port_ needs no lock, as only
  // the test's own thread uses it.
  std::mutex m_;
  std::string out_;
  int port_ = 0;
};

// Shared by the whole process, so each test that counts entries relies on a clear beforehand. The
// sign-in tests read it only after wait_idle().
std::vector<std::string> s_opened;
// The 1 reports that a browser started. The failure test swaps in an opener that returns 0
// instead.
int record_open(const char* url) {
  s_opened.push_back(url);
  return 1;
}
// Lets a login go through all of its 150 polls without real time passing between them.
void no_sleep(int) {}

// Returns true when no job is running. The state is asked again after the loop, so a job that ends
// right at the deadline still counts as finished. Tests call this before they look at results or
// change the script for the next job.
bool wait_idle(int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (vask_account_busy() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !vask_account_busy();
}

// A file that is missing reads as an empty string, so comparing with a non-empty line also proves
// that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The mask drops the file type bits: 0100600 becomes 0600. A failed stat gives -1, which equals no
// mode.
int mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The body is dumped to text because a script entry is a status and a string: {"nonce": "n-42"}
// becomes [200, "{\"nonce\":\"n-42\"}"].
nlohmann::json ok(const nlohmann::json& body) { return nlohmann::json::array({200, body.dump()}); }

// Used both for the stored line and for computing the expected proof. The text is distinctive, so
// finding it in stderr cannot be a coincidence.
const char kSecret[] = "s3cr3t-of-the-account-0123456789";
const char kToken[] = "tok-abcdef-9876543210";

// Gives each test a directory of its own and a freshly reset account module, whose state is
// otherwise shared by the process. Stderr is captured from the end of SetUp to TearDown, so the
// check for leaked secrets covers every test of the fixture.
class VaskAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_account_reset_for_test();
    dir_ = test_scratch_dir("net") / ("account_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A secret file left by an earlier run would count as a stored sign-in and change what the
    // test sees.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "exe");
    // Must be set before a test calls vask_account_init, which already looks for the secret file;
    // store() names the same place.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    vask_account_set_opener_for_test(record_open);
    vask_account_set_sleep_for_test(no_sleep);
    s_opened.clear();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    wait_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    // Neither the secret nor the session token is ever printed.
    EXPECT_EQ(err.find(kSecret), std::string::npos) << err;
    EXPECT_EQ(err.find(kToken), std::string::npos) << err;
    vask_account_reset_for_test();
    vask_account_set_opener_for_test(nullptr);
    vask_account_set_sleep_for_test(nullptr);
    // The environment belongs to the process, so later tests in the same program would otherwise
    // keep using this scratch directory or this test CA.
    unsetenv("XDG_DATA_HOME");
    unsetenv("SSL_CERT_FILE");
  }
  // SetUp creates "data" but not "kestrova", so a sign-in has to make that directory itself, and
  // its mode can be checked.
  fs::path store() const { return dir_ / "data" / "kestrova" / "netplay_secret"; }
  // Takes the whole line, newline included, so that a test can also store a malformed one. The
  // stream closes at the end of the statement, so the text is on disk before the next call.
  void write_store(const std::string& line) {
    fs::create_directories(store().parent_path());
    std::ofstream(store()) << line;
  }
  // The challenge and session answers of a server that knows the account.
  static nlohmann::json session_script(int session_status = 200) {
    // The status applies to the session answer only; the challenge succeeds regardless. The body
    // keeps its token even with a 404, so a test can show that the status decides and not the
    // body.
    return {{"/auth/challenge", {ok({{"nonce", "n-42"}})}},
            {"/auth/session",
             {nlohmann::json::array({session_status, nlohmann::json({{"session", kToken}, {"handle", "Bo"},
                                                                       {"discord_username", "bo#1"}})
                                                         .dump()})}}};
  }
  fs::path dir_;
};

TEST(VaskAccountCrypto, Sha256AndHmacVectors) {
  uint8_t d[32];
  vask_sha256_compute("abc", 3, d);
  EXPECT_EQ(hex_of(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  vask_sha256_ctx c;
  vask_sha256_init(&c);
  // Two pieces of 28 bytes make 56. With the padding byte and the 8-byte length that is 65, one
  // more than a 64-byte block holds, so this vector covers both split input and padding that
  // spills into a second block.
  vask_sha256_update(&c, "abcdbcdecdefdefgefghfghighij", 28);
  vask_sha256_update(&c, "hijkijkljklmklmnlmnomnopnopq", 28);
  vask_sha256_final(&c, d);
  EXPECT_EQ(hex_of(d, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // With no input the digest comes from the padding block alone.
  vask_sha256_compute("", 0, d);
  EXPECT_EQ(hex_of(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 cases 1, 2, 4, 6 (a key longer than the block) and 7.
  const std::string k1(20, '\x0b'), k6(131, '\xaa');
  std::string k4;
  // Bytes 0x01 to 0x19, the 25-byte key of case 4.
  for (int i = 1; i <= 25; i++) k4 += char(i);
  const struct {
    std::string key, data, mac;
  } cases[] = {
      {k1, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {k4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {k6, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {k6,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& t : cases) {
    vask_hmac_sha256(t.key.data(), t.key.size(), t.data.data(), t.data.size(), d);
    EXPECT_EQ(hex_of(d, 32), t.mac) << t.data;
  }
}

// Scheme and path are dropped, and a bare host is accepted. Without a port the result is 8765.
// Colons inside the brackets of an IPv6 address do not start a port, and the brackets stay part of
// the host.
TEST(VaskAccountUrl, HostAndPortFromTheLobbyUrl) {
  vask_account_reset_for_test();
  const struct {
    const char* url;
    const char* host;
    int port;
  } rows[] = {
      {"ws://[::1]:9000/x", "[::1]", 9000},
      {"ws://[::1]", "[::1]", 8765},
      {"wss://lobby.example:443/ws", "lobby.example", 443},
      {"lobby.example", "lobby.example", 8765},
  };
  char host[192];
  int port = 0;
  for (const auto& r : rows) {
    // There is no reset between rows, so this also shows that a later URL replaces the earlier
    // one.
    vask_account_init(r.url);
    vask_account_server(host, sizeof host, &port);
    EXPECT_STREQ(host, r.host) << r.url;
    EXPECT_EQ(port, r.port) << r.url;
  }
  vask_account_reset_for_test();
}

TEST(VaskAccountUrl, OnlyWebUrlsWithoutSpacesOpen) {
  vask_account_set_opener_for_test(record_open);
  s_opened.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(vask_open_url("file:///etc/passwd"), 0);
  EXPECT_EQ(vask_open_url("https://a.example/x --new-window"), 0);
  EXPECT_EQ(vask_open_url("https://a.example/x\n"), 0);
  EXPECT_EQ(vask_open_url("https://a.example/sign-in?c=1"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vask_account: refusing to open a non-http(s) URL"), std::string::npos) << err;
  // Four calls and one entry: the three refused URLs never reached the opener. The assert also
  // keeps the index below within range.
  ASSERT_EQ(s_opened.size(), 1u);
  EXPECT_EQ(s_opened[0], "https://a.example/sign-in?c=1");
  vask_account_set_opener_for_test(nullptr);
}

// The rows run in order on one module state, so each login begins from the error the previous row
// left. That order carries the availability check: the 503 row sets it to 0, and the next row,
// whose start succeeds, brings it back to 1.
TEST_F(VaskAccount, LoginFailuresSetTheirTexts) {
  AuthStandin st(dir_);
  ASSERT_TRUE(st.start());
  vask_account_init(st.url().c_str());
  const nlohmann::json start = ok({{"url", "https://a.example/go"}, {"code", "c1"}});
  const struct {
    const char* what;
    nlohmann::json script;
    const char* error;
    int available;
  } rows[] = {  // "unavailable" lasts until a start succeeds
      {"start without a code", {{"/auth/discord/start", {ok({{"url", "https://a.example/go"}})}}},
       "Could not reach the lobby server to start the sign-in.", 1},
      {"start 503", {{"/auth/discord/start", {{503, "{}"}}}}, "This lobby server does not offer Discord sign-in.", 0},
      {"expired", {{"/auth/discord/start", {start}}, {"/auth/discord/poll", {{403, R"({"error":"expired"})"}}}},
       "That sign-in expired before it finished. Press Retry to start a new one.", 1},
      {"poll 500", {{"/auth/discord/start", {start}}, {"/auth/discord/poll", {{500, "oops\r\nvask_account: fake"}}}},
       "Discord sign-in did not complete. Press Retry.", 1},
      {"no answer to a poll", {{"/auth/discord/start", {start}}, {"/auth/discord/poll", {{0, ""}}}},
       "Lost contact with the lobby server during sign-in. Press Retry.", 1},
  };
  for (const auto& r : rows) {
    st.script(r.script);
    ASSERT_EQ(vask_account_login_begin(), 0) << r.what;
    // The job must have ended before the next row replaces the script, or its later requests would
    // get that row's answers.
    ASSERT_TRUE(wait_idle()) << r.what;
    EXPECT_EQ(vask_account_state(), kVaskAccountError) << r.what;
    // The text is a fixed sentence for each kind of failure; the "oops" body of the 500 row does
    // not show up in it.
    EXPECT_STREQ(vask_account_error(), r.error) << r.what;
    EXPECT_EQ(vask_account_available(), r.available) << r.what;
  }
  // A browser that does not start.
  st.script({{"/auth/discord/start", {start}}});
  vask_account_set_opener_for_test([](const char*) { return 0; });
  ASSERT_EQ(vask_account_login_begin(), 0);
  ASSERT_TRUE(wait_idle());
  EXPECT_STREQ(vask_account_error(), "Could not launch a browser. Check your default browser setup, then press Retry.");
  // 150 answers of 202: the time-out text.
  vask_account_set_opener_for_test(record_open);
  st.script({{"/auth/discord/start", {start}}, {"/auth/discord/poll", {{202, "{}"}}}});
  // The log keeps growing over the whole test, and earlier rows have polled already, so only the
  // difference belongs to this login.
  const size_t polls_before = st.bodies("/auth/discord/poll").size();
  ASSERT_EQ(vask_account_login_begin(), 0);
  // The waits are replaced, but 150 real HTTP requests still take time, hence a longer limit than
  // the default 20 seconds.
  ASSERT_TRUE(wait_idle(60000));
  EXPECT_STREQ(vask_account_error(), "Discord did not answer in time. Press Retry.");
  EXPECT_EQ(st.bodies("/auth/discord/poll").size() - polls_before, 150u);
  // None of the failed logins above may leave a secret file behind.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(VaskAccount, ARefusedConnectionCannotStartTheSignIn) {
  int port = 0;
  {
    AuthStandin st(dir_);  // a port that was just free
    ASSERT_TRUE(st.start());
    port = std::atoi(st.url().c_str() + std::strlen("ws://127.0.0.1:"));
  }
  vask_account_init(("ws://127.0.0.1:" + std::to_string(port)).c_str());
  ASSERT_EQ(vask_account_login_begin(), 0);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountError);
  EXPECT_STREQ(vask_account_error(), "Could not reach the lobby server to start the sign-in.");
}

TEST_F(VaskAccount, ABrowserSignInStoresTheSecretOwnerOnlyAndTheHelloCarriesTheSession) {
  AuthStandin st(dir_);
  ASSERT_TRUE(st.start());
  vask_account_init(st.url().c_str());
  const nlohmann::json done = ok({{"session", kToken},
                                  {"handle", "Bo"},
                                  {"discord_username", "bo#1"},
                                  {"netplay_secret", kSecret},
                                  {"player_id", "p-77"}});
  // Two answers of 202 mean "not yet" and the third carries the account, so exactly three polls
  // are expected below.
  st.script({{"/auth/discord/start", {ok({{"url", "https://a.example/go?c=c1"}, {"code", "c1"}})}},
             {"/auth/discord/poll", {{202, "{}"}, {202, "{}"}, done}}});
  ASSERT_EQ(vask_account_login_begin(), 0);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountSignedIn) << vask_account_error();
  EXPECT_STREQ(vask_account_handle(), "Bo");
  EXPECT_STREQ(vask_account_username(), "bo#1");
  // The page opens once for the login, not again for each poll.
  ASSERT_EQ(s_opened.size(), 1u);
  EXPECT_EQ(s_opened[0], "https://a.example/go?c=c1");
  const std::vector<std::string> polls = st.bodies("/auth/discord/poll");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0], R"({"code":"c1"})");
  // The stored form is one line: player id, a space, the secret, a newline. write_store() callers
  // use the same form.
  EXPECT_EQ(read_file(store()), std::string("p-77 ") + kSecret + "\n");
  EXPECT_EQ(mode_of(store()), 0600);
  EXPECT_EQ(mode_of(store().parent_path()), 0700);
  EXPECT_STREQ(vask_account_secret_file(), store().c_str());

  // The lobby's hello now carries the session.
  lobby_client_reset_keep_identity();
  queue_hello();
  // Guards the index below, which would be -1 with an empty queue. The hello just queued is the
  // last entry.
  ASSERT_GE(g_lc.send_count, 1);
  const nlohmann::json hello = nlohmann::json::parse(g_lc.send_queue[g_lc.send_count - 1]);
  EXPECT_EQ(hello.value("session", ""), kToken);
  // The queue is global, so the hello with the test token must not stay in it for later tests.
  lobby_client_reset_keep_identity();
}

TEST_F(VaskAccount, AStoredSecretProvesItselfForASessionAndAnOlderFileMoves) {
  AuthStandin st(dir_);
  ASSERT_TRUE(st.start());
  st.script(session_script());
  // The secret of an older install beside the executable, readable by all.
  const fs::path old = dir_ / "exe" / "netplay_secret";
  std::ofstream(old) << "p-77 " << kSecret << "\n";
  ::chmod(old.c_str(), 0644);
  // Has to come before vask_account_init, because the move happens inside that call: the checks
  // right after it pass without a pump or a wait.
  vask_account_set_secret_path(old.c_str());
  vask_account_init(st.url().c_str());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(read_file(store()), std::string("p-77 ") + kSecret + "\n");
  // The old file was 0644, so the move must tighten the mode and not carry it over.
  EXPECT_EQ(mode_of(store()), 0600);
  vask_account_pump();
  ASSERT_TRUE(wait_idle());
  // The second pump starts nothing, as the single challenge request below shows.
  vask_account_pump();  // once per process
  EXPECT_EQ(vask_account_state(), kVaskAccountSignedIn) << vask_account_error();
  EXPECT_STREQ(vask_account_handle(), "Bo");
  ASSERT_EQ(st.bodies("/auth/challenge").size(), 1u);
  EXPECT_EQ(st.bodies("/auth/challenge")[0], R"({"player_id":"p-77"})");
  // The proof: HMAC-SHA256 keyed with the hex SHA-256 of the secret, over
  // the nonce.
  uint8_t d[32];
  vask_sha256_compute(kSecret, std::strlen(kSecret), d);
  // The key is the 64 characters of hex text, not the 32 raw digest bytes; the raw bytes would
  // give a different proof. d is free for reuse once the text is made.
  const std::string key = hex_of(d, 32);
  vask_hmac_sha256(key.data(), key.size(), "n-42", 4, d);
  ASSERT_EQ(st.bodies("/auth/session").size(), 1u);
  // Compares the body as text, so the order of the fields and the absence of spaces count as well.
  EXPECT_EQ(st.bodies("/auth/session")[0], R"({"player_id":"p-77","nonce":"n-42","proof":")" + hex_of(d, 32) + "\"}");
}

TEST_F(VaskAccount, SessionAnswersDecideWhatHappensToTheFile) {
  AuthStandin st(dir_);
  ASSERT_TRUE(st.start());
  const std::string line = std::string("p-77 ") + kSecret + "\n";
  // 404: the account is gone: the file is deleted, signed out.
  write_store(line);
  st.script(session_script(404));
  vask_account_init(st.url().c_str());
  vask_account_pump();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountSignedOut);
  EXPECT_FALSE(fs::exists(store()));
  // The 404 body did contain a token, and it must not be taken over.
  EXPECT_STREQ(vask_account_session(), "");
  // A time-out, then no answer twice: the file stays, the retry text shows.
  vask_account_reset_for_test();
  // The 404 part above deleted the file, so it is written again.
  write_store(line);
  // Two entries serve three requests: the time-out first, then the second entry for both remaining
  // tries. That is the count of 3 checked below.
  st.script({{"/auth/challenge", {{-1, ""}, {0, ""}}}});
  const size_t before = st.bodies("/auth/challenge").size();
  vask_account_init(st.url().c_str());
  vask_account_pump();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountError);
  EXPECT_STREQ(vask_account_error(), "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
  EXPECT_EQ(st.bodies("/auth/challenge").size() - before, 3u);
  // Failing to reach the server says nothing about the account, so the line must survive byte for
  // byte, unlike after a 404.
  EXPECT_EQ(read_file(store()), line);
  // A line without a space is no account: nothing is asked.
  vask_account_reset_for_test();
  write_store("no-space-here\n");
  const size_t asked = st.bodies("/auth/challenge").size();
  vask_account_init(st.url().c_str());
  vask_account_pump();
  // No job is expected, but if one did start, its request would be in the log before the count is
  // compared.
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountSignedOut);
  EXPECT_EQ(st.bodies("/auth/challenge").size(), asked);
}

TEST_F(VaskAccount, TheHandleJobAndSignOut) {
  AuthStandin st(dir_);
  ASSERT_TRUE(st.start());
  // Refused before any server is known or anyone is signed in.
  EXPECT_EQ(vask_account_set_handle("Nobody"), -1);
  EXPECT_STREQ(vask_account_error(), "Sign in before changing your name.");
  write_store(std::string("p-77 ") + kSecret + "\n");
  nlohmann::json script = session_script();
  // Answers are used up in order: the first rename gets the 200, the next one the 409.
  script["/auth/handle"] = {ok({{"handle", "Bo2"}}), {409, "{}"}};
  script["/auth/secret/revoke"] = {ok({})};
  st.script(script);
  vask_account_init(st.url().c_str());
  vask_account_pump();
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(vask_account_state(), kVaskAccountSignedIn);
  // An empty name is refused without a request. Had it been sent, it would have taken the 200
  // meant for "Bo2" and the next check would fail.
  EXPECT_EQ(vask_account_set_handle(""), -1);
  EXPECT_EQ(vask_account_set_handle("Bo2"), 0);
  // Readable at once, without wait_idle(): set_handle returns only when the server's answer is in.
  EXPECT_STREQ(vask_account_handle(), "Bo2");
  EXPECT_EQ(vask_account_set_handle("Taken"), -1);
  EXPECT_STREQ(vask_account_error(), "That name can't be used. Please pick another one.");
  // A refused name leaves the current one in place.
  EXPECT_STREQ(vask_account_handle(), "Bo2");
  const nlohmann::json asked = nlohmann::json::parse(st.bodies("/auth/handle").back());
  EXPECT_EQ(asked.value("handle", ""), "Taken");
  // A 200-character handle goes cut to the escaping limit.
  const std::string longname(200, 'n');
  // The result is ignored on purpose, since only the length of what was sent matters here: 63 of
  // the 200 characters.
  vask_account_set_handle(longname.c_str());
  EXPECT_EQ(nlohmann::json::parse(st.bodies("/auth/handle").back()).value("handle", "").size(), 63u);

  ASSERT_EQ(vask_account_sign_out(), 0);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountSignedOut);
  ASSERT_EQ(st.bodies("/auth/secret/revoke").size(), 1u);
  // Revoking the secret needs a proof as well, so sign-out must make its request before the local
  // secret is gone.
  EXPECT_NE(st.bodies("/auth/secret/revoke")[0].find("\"proof\":\""), std::string::npos);
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_STREQ(vask_account_session(), "");
  EXPECT_STREQ(vask_account_handle(), "");
}

TEST_F(VaskAccount, ANewLoginCancelsARunningOne) {
  AuthStandin st(dir_);
  ASSERT_TRUE(st.start());
  vask_account_set_sleep_for_test(nullptr);  // the first login really waits between polls
  st.script({{"/auth/discord/start", {ok({{"url", "https://a.example/go"}, {"code", "c1"}})}},
             {"/auth/discord/poll", {{202, "{}"}}}});
  vask_account_init(st.url().c_str());
  ASSERT_EQ(vask_account_login_begin(), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 seconds for the first poll in the log. By then the first login is past its
  // start request, so the script swapped in below reaches only the second login's start.
  while (st.bodies("/auth/discord/poll").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(st.bodies("/auth/discord/poll").empty());
  // The first login must still be running here, or the next begin would have nothing to cancel.
  ASSERT_TRUE(vask_account_busy());
  st.script({{"/auth/discord/start", {{503, "{}"}}}});
  ASSERT_EQ(vask_account_login_begin(), 0);  // the first one ended on the cancel
  ASSERT_TRUE(wait_idle());
  // One start for each login. The error text below is the second login's, so the cancelled one did
  // not overwrite it.
  EXPECT_EQ(st.bodies("/auth/discord/start").size(), 2u);
  EXPECT_STREQ(vask_account_error(), "This lobby server does not offer Discord sign-in.");
}

TEST_F(VaskAccount, AWssLobbySignsInOverHttpsWithTheCertificateChecked) {
  AuthStandin st(dir_);
  ASSERT_TRUE(st.start(true));
  setenv("SSL_CERT_FILE", test_pki().ca.c_str(), 1);
  write_store(std::string("p-77 ") + kSecret + "\n");
  st.script(session_script());
  vask_account_init(st.url("wss").c_str());
  vask_account_pump();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountSignedIn) << vask_account_error();
  EXPECT_STREQ(vask_account_session(), kToken);
  // A certificate from another authority is refused: no contact, the file
  // stays.
  vask_account_reset_for_test();
  // Server, script and stored secret stay the same and only the accepted CA changes, so the
  // certificate check alone explains the different result.
  setenv("SSL_CERT_FILE", test_pki().other_ca.c_str(), 1);
  const size_t before = st.bodies("/auth/challenge").size();
  vask_account_init(st.url("wss").c_str());
  vask_account_pump();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(vask_account_state(), kVaskAccountError);
  // The handshake fails before any HTTP is sent, so the running server logs no further challenge.
  EXPECT_EQ(st.bodies("/auth/challenge").size(), before);
  EXPECT_TRUE(fs::exists(store()));
}

}  // namespace
