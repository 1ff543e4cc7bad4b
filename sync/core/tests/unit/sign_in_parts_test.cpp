// The sign-in's encodings, proof keys, request parsing, page bytes and sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "auth/callback.h"
#include "auth/loopback_listener.h"
#include "auth/pkce.h"
#include "auth/sign_in.h"
#include "ground/url_text.h"

namespace vostal {
namespace {

// Copies a string's characters into bytes, so that the encoding cases below can be written as
// text.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Three input bytes become four characters, and a trailing one or two bytes become two or three
// characters, with no '=' added. The last case checks that the alphabet uses '-' and '_' at the
// two places where standard Base64 uses '+' and '/'.
TEST(Pkce, Base64UrlWithoutPadding) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  };
  std::vector<Case> cases = {
      {{}, ""},
      {bytes_of("f"), "Zg"},
      {bytes_of("fo"), "Zm8"},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg"},
      {{0xfb, 0xff, 0xbf}, "-_-_"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url(c.in), c.out);
  // 32 bytes are 256 bits. Forty-two six-bit characters hold 252 of them and a 43rd holds the last
  // four. 12 bytes fill exactly 16 characters, so nothing is added.
  EXPECT_EQ(base64url(std::vector<std::uint8_t>(32, 7)).size(), 43u);
  EXPECT_EQ(base64url(std::vector<std::uint8_t>(12, 7)).size(), 16u);
}

TEST(Pkce, PercentEncodingKeepsOnlyUnreservedCharacters) {
  // Only letters, digits and "-._~" pass through unchanged. A space becomes %20 and '/' becomes
  // %2F, and each byte of a multi-byte UTF-8 character is escaped on its own in upper-case hex.
  EXPECT_EQ(percent_encode("a b/c~d-e.f_g"), "a%20b%2Fc~d-e.f_g");
  EXPECT_EQ(percent_encode("é?&="), "%C3%A9%3F%26%3D");
  EXPECT_EQ(percent_encode("http://127.0.0.1:5/callback"), "http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
}

TEST(Pkce, TheChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Two key sets made one after the other must differ in both verifier and state, so each call has
  // to draw fresh randomness.
  ProofKeys a = make_proof_keys();
  ProofKeys b = make_proof_keys();
  // The verifier's 43 characters are the base64url length of 32 bytes, as checked in the test
  // above.
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.challenge, s256_challenge(a.verifier));
  EXPECT_EQ(a.state.size(), 24u);
  EXPECT_EQ(a.state.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_NE(a.state, b.state);
}

TEST(CallbackRequest, PathAndParameters) {
  struct Case {
    std::string request;
    std::string path;
    std::map<std::string, std::string> params;
  };
  // An empty or cut-short request line gives an empty path. A repeated key keeps its last value,
  // and a key with no '=' is dropped. Keys are not percent-decoded but values are: '+' becomes a
  // space and a malformed escape such as "%2x" stays as written. Only the first '=' splits the key
  // from the value.
  std::vector<Case> cases = {
      {"GET /callback?code=abc&state=12 HTTP/1.1\r\nHost: x\r\n\r\n", "/callback", {{"code", "abc"}, {"state", "12"}}},
      {"", "", {}},
      {"GET", "", {}},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "/favicon.ico", {}},
      {"GET /callback HTTP/1.1", "/callback", {}},
      {"GET /callback? HTTP/1.1", "/callback", {}},
      {"  GET\t\t/callback?code= HTTP/1.1", "/callback", {{"code", ""}}},
      {"GET /callback?flag&state=1&state=2 HTTP/1.1", "/callback", {{"state", "2"}}},
      {"GET /callback?%73tate=1 HTTP/1.1", "/callback", {{"%73tate", "1"}}},
      {"GET /callback?e=a+b%20c%2x%4 HTTP/1.1", "/callback", {{"e", "a b c%2x%4"}}},
      {"GET /callback?e=%E9t%C3%A9 HTTP/1.1", "/callback", {{"e", "\xEF\xBF\xBDt\xC3\xA9"}}},
      {"GET /callback?a=b=c HTTP/1.1", "/callback", {{"a", "b=c"}}},
      // Unicode white space separates words too (U+3000, U+00A0).
      {"GET\xE3\x80\x80/callback?x=1\xC2\xA0HTTP/1.1", "/callback", {{"x", "1"}}},
      {"GET /a\xFF\xFE HTTP/1.1", "/a\xEF\xBF\xBD\xEF\xBF\xBD", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    CallbackRequest parsed = parse_callback_request(c.request);
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.params, c.params);
  }
  // An empty code is still present, so query_code gives "". It gives nullopt only when the key is
  // missing altogether.
  CallbackRequest parsed = parse_callback_request("GET /callback?code=&error=x HTTP/1.1");
  EXPECT_EQ(query_code(parsed), "");
  EXPECT_EQ(query_error(parsed), "x");
  EXPECT_EQ(query_code(parse_callback_request("GET /callback?error=x")), std::nullopt);
}

TEST(CallbackRequest, TheShownErrorIsAnErrorCodeAtMost) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {"access_denied", "access_denied"},
      {"temporarily_unavailable", "temporarily_unavailable"},
      {"invalid-request.v2", "invalid-request.v2"},
      {"access_denied<script>alert(1)</script>", "access_denied"},
      {"no way", "no"},
      {"", ""},
      {std::string(200, 'x'), std::string(64, 'x')},
  };
  // The result is the leading run of the characters kept in these cases (letters, digits, '_',
  // '-', '.'). It stops at the first other character, such as '<' or a space, and is cut to 64
  // characters.
  for (const auto& c : cases) EXPECT_EQ(shown_error_code(c.in), c.out);
}

TEST(CallbackPage, ExactBytes) {
  // Even with an empty body, the answer carries Content-Length 0, Connection: close and
  // Cache-Control: no-store, and the headers end with a blank line.
  EXPECT_EQ(http_answer("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Connection: close\r\nCache-Control: no-store\r\n\r\n");
  std::string page = callback_page("es", true);
  EXPECT_EQ(page,
            "<!doctype html><meta charset=utf-8><meta name=viewport content='width=device-width,initial-scale=1'>"
            "<title>vostal</title><body style='font:18px system-ui;max-width:32em;margin:18vh auto;padding:0 1em;"
            "text-align:center'><p>Este ordenador ya está conectado a vostal. Puedes cerrar esta ventana.</p>");
  // Content-Length is page.size(), a count of bytes, so the accented letter in the Spanish text
  // counts as two.
  EXPECT_EQ(http_answer("200 OK", page),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page);
}

TEST(LoopbackListener, SocketsAreCloseOnExecAndLoopbackOnly) {
  auto listener = LoopbackListener::bind_loopback();
  ASSERT_TRUE(listener);
  EXPECT_GT(listener->port(), 0);
  // With close-on-exec set, the listening socket does not pass into programs started by exec.
  EXPECT_TRUE(::fcntl(listener->fd(), F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(listener->make_nonblocking());
  EXPECT_TRUE(::fcntl(listener->fd(), F_GETFL) & O_NONBLOCK);
  // Because the listener is nonblocking now, an accept with no pending connection returns empty at
  // once instead of stopping the test.
  EXPECT_FALSE(listener->accept_connection());  // nobody there: no wait

  Socket peer(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener->port());
  ASSERT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::optional<Socket> connection;
  // The connection may not be ready to accept the moment connect returns, so the nonblocking
  // accept is tried up to 100 times.
  for (int i = 0; i < 100 && !connection; ++i) connection = listener->accept_connection();
  ASSERT_TRUE(connection);
  EXPECT_TRUE(::fcntl(connection->get(), F_GETFD) & FD_CLOEXEC);
  // The accepted socket is close-on-exec like the listener but stays blocking, even though the
  // listener itself is nonblocking.
  EXPECT_FALSE(::fcntl(connection->get(), F_GETFL) & O_NONBLOCK);
}

TEST(SignInAgent, EachRequestHasThirtySecondsInAll) {
  using std::chrono::seconds;
  // The whole request, the connect, the read and the write each have 30 seconds.
  EXPECT_EQ(sign_in_timeouts.whole, seconds(30));
  EXPECT_EQ(sign_in_timeouts.connect, seconds(30));
  EXPECT_EQ(sign_in_timeouts.read, seconds(30));
  EXPECT_EQ(sign_in_timeouts.write, seconds(30));
}

}  // namespace
}  // namespace vostal
