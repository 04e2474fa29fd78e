// Shared pieces of the transport tests: generated certificates in a scratch directory,
// captured console output, loopback TCP pairs and an OpenSSL client.
#pragma once
#include <stdint.h>
#include <string>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include "tests/support/output_capture.h"

enum class key_kind { ec, rsa };

// A fresh key of the kind (P-256 or RSA 2048); the caller frees it.
EVP_PKEY* make_key(key_kind kind);
// A self-signed certificate for key whose validity ends not_after_s seconds from now
// (negative: in the past) and began a week before that end.
X509* make_cert(EVP_PKEY* key, long not_after_s);

// The test's scratch directory, made on first use and removed at exit.
const std::string& scratch_dir();
// Writes a PEM file holding the certificate and then the key (either may be null)
// into the scratch directory; the file's path.
std::string write_pem(const std::string& name, X509* cert, EVP_PKEY* key);
std::wstring widen(const std::string& ascii);

// A certificate and key generated once per process, and the PEM file holding both.
struct test_identity {
  EVP_PKEY* key;
  X509* cert;
  std::string pem;
};
const test_identity& identity(key_kind kind);

// Creates the server context once per process; the console text that produced.
const std::string& server_context_output();
// Loads the identity's file as both names; 0 on success.
int32_t load_identity(key_kind kind);

// A connected loopback TCP pair.
bool tcp_pair(int* server_end, int* client_end);
// A connected local stream pair whose server end takes at most a few kilobytes
// before a send waits for the client to read.
bool local_pair(int* server_end, int* client_end);

// What a test client offers.
struct client_offer {
  int min_version = 0;  // 0: the library's default
  int max_version = 0;
  const char* cipher_list = nullptr;  // TLS 1.2 and below
  const char* ciphersuites = nullptr; // TLS 1.3
};

// An OpenSSL client on a blocking socket.
struct tls_client {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;

  bool start(int fd, const client_offer& offer);  // false when the context refuses the offer
  int connect();                                  // SSL_connect's result
  bool write_all(const void* p, size_t n);
  bool read_exact(void* p, size_t n);
  void finish();  // frees the client and closes the socket
};

// Fills p with a pattern that depends on the position in the stream.
void fill_pattern(uint8_t* p, size_t n, uint64_t stream_offset, uint32_t seed);
// First position where p differs from the pattern, or n.
size_t check_pattern(const uint8_t* p, size_t n, uint64_t stream_offset, uint32_t seed);

// Server-side TLS objects of ctx_server freed so far in this process.
uint64_t server_objects_freed();
