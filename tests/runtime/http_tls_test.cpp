// HTTPS against a local TLS peer whose throwaway certificate is made here, in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <boost/asio/ssl.hpp>

#include "runtime/http/client.hpp"
#include "tests/runtime/http_test_support.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A self-signed certificate for the given subjectAltName ("IP:127.0.0.1"), as PEM texts, valid from
// `valid_from` to `valid_to` seconds from now.
struct TestCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

TestCertificate make_certificate(const std::string& alt_name, long valid_from = -60, long valid_to = 3600) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), valid_from);
  X509_gmtime_adj(X509_getm_notAfter(cert), valid_to);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ornil test"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, alt_name},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
  };
  TestCertificate out{to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert); }), to_pem([&](BIO* b) {
                        PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
                      })};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Answers every request with "secure" (or the reply it is given) over TLS, using the given certificate.
class TlsPeer {
 public:
  TlsPeer(asio::io_context& io, const TestCertificate& cert,
          std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure")
      : context_(ssl::context::tls_server),
        acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
        reply_(std::move(reply)) {
    context_.use_certificate_chain(asio::buffer(cert.certificate_pem));
    context_.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);
    asio::co_spawn(io, accept(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accept() {
    while (true) {
      boost::system::error_code ec;
      auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      ssl::stream<tcp::socket> stream(std::move(socket), context_);
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      asio::streambuf buffer;
      co_await asio::async_read_until(stream, buffer, "\r\n\r\n", asio::use_awaitable);
      co_await asio::async_write(stream, asio::buffer(reply_), asio::use_awaitable);
      co_await stream.async_shutdown(asio::use_awaitable);
    } catch (const std::exception&) {
      // Failed handshakes are what several tests provoke.
    }
  }

  ssl::context context_;
  tcp::acceptor acceptor_;
  std::string reply_;
};

// Relays a CONNECT tunnel to the target it names.
asio::awaitable<void> connect_proxy(tcp::socket& client, std::string& seen) {
  auto head = co_await testing::read_head(client);
  seen = head.substr(0, head.find("\r\n"));
  auto authority = seen.substr(8, seen.find(' ', 8) - 8);
  auto port = static_cast<std::uint16_t>(std::stoi(authority.substr(authority.rfind(':') + 1)));
  tcp::socket upstream(client.get_executor());
  co_await upstream.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  co_await testing::write_text(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  auto pump = [](tcp::socket& from, tcp::socket& to) -> asio::awaitable<void> {
    char data[4096];
    boost::system::error_code ec;
    while (true) {
      auto n =
          co_await from.async_read_some(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(to, asio::buffer(data, n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
  };
  asio::co_spawn(client.get_executor(), pump(upstream, client), asio::detached);
  co_await pump(client, upstream);
  co_await testing::wait_forever();  // keeps both sockets alive until the loop ends
}

class HttpTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificate = new TestCertificate(make_certificate("IP:127.0.0.1"));
    ca_file =
        (std::filesystem::temp_directory_path() / ("ornil_test_ca_" + std::to_string(getpid()) + ".pem"))
            .string();
    std::ofstream(ca_file) << certificate->certificate_pem;
  }
  static void TearDownTestSuite() {
    std::remove(ca_file.c_str());
    delete certificate;
  }
  HttpClientOptions trusting() {
    HttpClientOptions options;
    options.ca_file = ca_file;
    options.read_timeout = std::chrono::seconds(5);
    return options;
  }

  static inline TestCertificate* certificate = nullptr;
  static inline std::string ca_file;
  asio::io_context io;
};

TEST_F(HttpTlsTest, TrustedCertificateForTheHostWorks) {
  TlsPeer peer(io, *certificate);
  HttpClient client(trusting());
  auto response =
      testing::run(io, client.request({"GET", "https://127.0.0.1:" + std::to_string(peer.port()) + "/"}));
  EXPECT_EQ(response.body, "secure");
}

// The error says which check failed, as OpenSSL found it: the name, or the trust and why.
TEST_F(HttpTlsTest, UntrustedOrMismatchedCertificatesFailSayingWhy) {
  const TestCertificate for_localhost = make_certificate("DNS:localhost");
  const TestCertificate expired = make_certificate("IP:127.0.0.1", -7200, -3600);
  struct Case {
    const char* name;
    const TestCertificate& certificate;
    bool trusted;  // its own certificate is the client's CA
    const char* host;
    const char* fault;
  };
  std::vector<std::unique_ptr<TlsPeer>> peers;
  for (const Case& c : std::vector<Case>{
           {"self-signed, not trusted", *certificate, false, "127.0.0.1",
            "the certificate chain is not trusted (self-signed certificate)"},
           {"trusted, another host name", *certificate, true, "localhost",
            "the certificate is not for the host 'localhost' (hostname mismatch)"},
           {"trusted, another address", for_localhost, true, "127.0.0.1",
            "the certificate is not for the host '127.0.0.1' (IP address mismatch)"},
           {"trusted, expired", expired, true, "127.0.0.1",
            "the certificate chain is not trusted (certificate has expired)"},
       }) {
    // Each peer lives to the end: its side of the failed handshake ends on a later run of the loop.
    const TlsPeer& peer = *peers.emplace_back(std::make_unique<TlsPeer>(io, c.certificate));
    const std::string authority = std::string(c.host) + ":" + std::to_string(peer.port());
    const std::string own_ca = ca_file + ".case";
    std::ofstream(own_ca) << c.certificate.certificate_pem;
    HttpClientOptions options;
    if (c.trusted) options.ca_file = own_ca;
    HttpClient client(options);
    try {
      testing::run(io, client.request({"GET", "https://" + authority + "/"}));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ConnectionError& e) {
      EXPECT_EQ(std::string(e.what()), "TLS handshake with " + authority +
                                           " failed: TLS error: certificate verify failed: " + c.fault)
          << c.name;
    }
    std::remove(own_ca.c_str());
  }
  HttpClientOptions missing_ca;
  missing_ca.ca_file = "/nonexistent/ca.pem";
  EXPECT_THROW(
      testing::run(io, HttpClient(missing_ca)
                           .request({"GET", "https://127.0.0.1:" + std::to_string(peers[0]->port()) + "/"})),
      ValueError);
}

TEST_F(HttpTlsTest, NeverFollowsARedirectFromHttpsToHttp) {
  testing::RawPeer plain(io, [](tcp::socket& s) -> asio::awaitable<void> {
    co_await testing::read_head(s);
    co_await testing::write_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TlsPeer peer(io, *certificate,
               "HTTP/1.1 302 Found\r\nLocation: " + plain.url("/") + "\r\nContent-Length: 0\r\n\r\n");
  auto options = trusting();
  options.follow_redirects = true;
  HttpClient client(options);
  try {
    testing::run(
        io, client.request(
                {"GET", "https://127.0.0.1:" + std::to_string(peer.port()) + "/", {{"Authorization", "k"}}}));
    ADD_FAILURE() << "followed";
  } catch (const ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("from https to http"), std::string::npos) << e.what();
  }
  EXPECT_EQ(plain.accepted(), 0);
}

TEST_F(HttpTlsTest, TunnelsThroughAConnectProxyWhenTrustingTheEnvironment) {
  TlsPeer peer(io, *certificate);
  std::string seen;
  testing::RawPeer proxy(io, [&](tcp::socket& s) { return connect_proxy(s, seen); });
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  auto options = trusting();
  options.trust_env = true;
  HttpClient client(options);
  unsetenv("HTTPS_PROXY");
  const std::string authority = "127.0.0.1:" + std::to_string(peer.port());
  EXPECT_EQ(testing::run(io, client.request({"GET", "https://" + authority + "/"})).body, "secure");
  EXPECT_EQ(seen, "CONNECT " + authority + " HTTP/1.1");
}

}  // namespace
}  // namespace ornil::rt
