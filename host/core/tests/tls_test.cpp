// TLS server certificates are verified: a loopback server whose certificate no trusted root
// signed is refused before any request reaches it.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/curl_handles.h"
#include "stream_harness.h"

namespace {

using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1, made fresh for the test.
class SelfSignedCertificate {
 public:
  // The X run is replaced in place, so the pattern must be a writable array and not a string
  // literal.
  SelfSignedCertificate() {
    char pattern[] = "/tmp/velmora-tls-XXXXXX";
    directory_ = mkdtemp(pattern);
    // key() and certificate() build on directory_, so the folder has to exist before this command
    // is put together. -nodes leaves the key without a passphrase, which lets the server load it
    // unattended.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key() + " -out " + certificate() + " >/dev/null 2>&1";
    created_ = std::system(command.c_str()) == 0;
  }
  ~SelfSignedCertificate() { std::filesystem::remove_all(directory_); }

  bool created() const { return created_; }
  std::string certificate() const { return directory_ + "/cert.pem"; }
  std::string key() const { return directory_ + "/key.pem"; }

 private:
  std::string directory_;
  bool created_ = false;
};

// libcurl takes any return value other than the full length as a failed write and ends the
// transfer, so the whole size is reported after the append.
size_t keep_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

TEST(StreamTls, RefusesACertificateNoTrustedRootSigned) {
  SelfSignedCertificate certificate;
  ASSERT_TRUE(certificate.created()) << "openssl could not make a test certificate";
  httplib::SSLServer server(certificate.certificate().c_str(), certificate.key().c_str());
  // Atomic because the handler counts on the server's threads while the test reads the value on
  // its own.
  std::atomic<int> requests{0};
  server.Post(".*", [&requests](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("data: reached\n\n", "text/event-stream");
  });
  // Binding before the listener thread starts makes the port known in time to build the URL.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&server] { server.listen_after_bind(); });
  // Waits at most 200 × 5 ms, about one second, for the server to come up.
  for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(5ms);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";

  // Control: without verification the server answers, so only verification can refuse it.
  std::string control_body;
  {
    core::EasyHandle easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &keep_body);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &control_body);
    curl_easy_perform(easy.get());
  }
  EXPECT_EQ(control_body, "data: reached\n\n");
  // The control request has already been counted, so the refused one is checked against this
  // baseline and not against zero.
  const int requests_before = requests.load();

  test_support::StreamHarness harness;
  test_support::StreamRecorder recorder;
  harness.start(recorder, url, "{}");
  ASSERT_TRUE(recorder.wait_finished(10s));
  // A failed handshake leaves no response head, which is why the error is of the "error sending
  // request" kind and not a body error.
  EXPECT_EQ(recorder.snapshot().error, "请求失败: error sending request for url (" + url + ")");
  EXPECT_EQ(recorder.snapshot().data_count(), 0u);
  EXPECT_EQ(requests.load(), requests_before);

  // stop() makes listen_after_bind return; without it the join would wait forever.
  server.stop();
  listener.join();
}

}  // namespace
