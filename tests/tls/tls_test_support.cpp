#include "tests/tls/tls_test_support.h"
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include "platform/output.h"
#include "tls/tls.h"

EVP_PKEY* make_key(key_kind kind) {
  if (kind == key_kind::ec) return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)2048);
}

X509* make_cert(EVP_PKEY* key, long not_after_s) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), not_after_s - 7 * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(x), not_after_s);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)"localhost", -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  return x;
}

namespace {

std::string scratch;

void remove_scratch() {
  if (scratch.empty()) return;
  DIR* d = opendir(scratch.c_str());
  if (d) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      unlink((scratch + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(scratch.c_str());
}

}  // namespace

const std::string& scratch_dir() {
  if (scratch.empty()) {
    char tmpl[] = "/tmp/sh_tls_test_XXXXXX";
    if (mkdtemp(tmpl)) {
      scratch = tmpl;
      atexit(remove_scratch);
    }
  }
  return scratch;
}

std::string write_pem(const std::string& name, X509* cert, EVP_PKEY* key) {
  std::string path = scratch_dir() + "/" + name;
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return path;
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  return path;
}

std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

const test_identity& identity(key_kind kind) {
  static test_identity ids[2];
  test_identity& id = ids[kind == key_kind::ec ? 0 : 1];
  if (!id.key) {
    id.key = make_key(kind);
    id.cert = make_cert(id.key, 30 * 86400L);
    id.pem = write_pem(kind == key_kind::ec ? "identity_ec.pem" : "identity_rsa.pem", id.cert, id.key);
  }
  return id;
}

const std::string& server_context_output() {
  static std::string text;
  static bool made = false;
  if (!made) {
    made = true;
    output_capture cap;
    create_contexts(true);
    text = cap.text();
  }
  return text;
}

int32_t load_identity(key_kind kind) {
  server_context_output();
  std::wstring name = widen(identity(kind).pem);
  return load_cer(name.c_str(), name.c_str());
}

bool tcp_pair(int* server_end, int* client_end) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  if (l < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = bind(l, (sockaddr*)&a, sizeof a) == 0 && listen(l, 1) == 0 &&
            getsockname(l, (sockaddr*)&a, &len) == 0;
  int c = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
  ok = ok && c >= 0 && connect(c, (sockaddr*)&a, sizeof a) == 0;
  int s = ok ? accept(l, nullptr, nullptr) : -1;
  close(l);
  if (s < 0) {
    if (c >= 0) close(c);
    return false;
  }
  *server_end = s;
  *client_end = c;
  return true;
}

bool local_pair(int* server_end, int* client_end) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  *server_end = fds[0];
  *client_end = fds[1];
  return true;
}

bool tls_client::start(int socket_fd, const client_offer& offer) {
  fd = socket_fd;
  ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return false;
  // The client must be able to offer what the server is tested against.
  SSL_CTX_set_security_level(ctx, 0);
  if (offer.min_version) SSL_CTX_set_min_proto_version(ctx, offer.min_version);
  if (offer.max_version) SSL_CTX_set_max_proto_version(ctx, offer.max_version);
  if (offer.cipher_list && !SSL_CTX_set_cipher_list(ctx, offer.cipher_list)) return false;
  if (offer.ciphersuites && !SSL_CTX_set_ciphersuites(ctx, offer.ciphersuites)) return false;
  ssl = SSL_new(ctx);
  return ssl && SSL_set_fd(ssl, fd) == 1;
}

int tls_client::connect() {
  ERR_clear_error();
  return SSL_connect(ssl);
}

bool tls_client::write_all(const void* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ERR_clear_error();
    int w = SSL_write(ssl, (const uint8_t*)p + done, (int)(n - done));
    if (w <= 0) return false;
    done += (size_t)w;
  }
  return true;
}

bool tls_client::read_exact(void* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ERR_clear_error();
    int r = SSL_read(ssl, (uint8_t*)p + done, (int)(n - done));
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

void tls_client::finish() {
  if (ssl) SSL_free(ssl);
  if (ctx) SSL_CTX_free(ctx);
  if (fd >= 0) close(fd);
  ssl = nullptr;
  ctx = nullptr;
  fd = -1;
  ERR_clear_error();
}

void fill_pattern(uint8_t* p, size_t n, uint64_t stream_offset, uint32_t seed) {
  for (size_t i = 0; i < n; i++) {
    uint64_t x = (stream_offset + i) * 0x9E3779B97F4A7C15ull + seed;
    p[i] = (uint8_t)(x >> 56);
  }
}

size_t check_pattern(const uint8_t* p, size_t n, uint64_t stream_offset, uint32_t seed) {
  for (size_t i = 0; i < n; i++) {
    uint64_t x = (stream_offset + i) * 0x9E3779B97F4A7C15ull + seed;
    if (p[i] != (uint8_t)(x >> 56)) return i;
  }
  return n;
}

namespace {

std::atomic<uint64_t> freed{0};

void count_free(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl, void* argp) {
  if (ctx_server && SSL_get_SSL_CTX((SSL*)parent) == ctx_server) freed++;
}

}  // namespace

uint64_t server_objects_freed() {
  static int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, count_free);
  (void)index;
  return freed.load();
}
