/*
 * Carries out HTTP requests over libcurl, either collecting the answer in memory or handing it
 * block by block to a receiver. Client::build prepares libcurl and a share object; send and stream
 * both go through exchange, which checks the request, keeps one deadline and follows redirects
 * itself, calling Shared::perform for each hop. perform makes a fresh easy handle per transfer and
 * gives curl's callbacks one Transfer record, from which it builds the Response or a
 * TransportError. Copies of a Client use the same share, so connections, TLS sessions and DNS
 * results can be reused across requests and threads.
 */
#include "client_core/protocol/http_client.hpp"

#include "client_core/crypto.hpp"
#include "client_core/protocol/url_handle.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

namespace client_core::protocol::http_client {
namespace {

using Clock = std::chrono::steady_clock;

// ---- curl set-up ----------------------------------------------------------------------------

// curl's memory is wiped as it is given back: curl copies a small request body into the buffer
// it assembles the request in (after "Content-Length: ..."), and that body may hold a password,
// a code or a token. Blocks curl got before these functions were set came from malloc as well,
// so either kind may be given back here.
void wiping_free(void *block) {
  if (block == nullptr) return;
  // The usable size covers the slack malloc added beyond the size asked for, so nothing curl wrote
  // in the block is left. It must be read before the block is freed.
  crypto::wipe(block, malloc_usable_size(block));
  std::free(block);
}

void *wiping_realloc(void *block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  // Moved by hand, so that the old place is wiped before it is freed.
  void *moved = std::malloc(size);
  // As with realloc, a failed call leaves the old block valid and still owned by curl, so it must
  // be neither wiped nor freed here.
  if (moved == nullptr) return nullptr;
  // The smaller size bounds the copy both ways: growing a block of 24 usable bytes to 100 copies
  // 24, shrinking it to 10 copies 10.
  std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
  wiping_free(block);
  return moved;
}

char *wiping_strdup(const char *text) {
  const std::size_t size = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Both take blocks from the malloc family, which wiping_free relies on when it asks for the usable
// size and calls std::free.
void *plain_malloc(std::size_t size) { return std::malloc(size); }
void *plain_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

// The static is initialised once even when threads race for it, and its result stays for the life
// of the process: a failed set-up is not tried again. It has to run before other curl calls, or
// curl would initialise itself with its default memory functions.
bool curl_ready() {
  static const bool ready =
      curl_global_init_mem(CURL_GLOBAL_DEFAULT, plain_malloc, wiping_free, wiping_realloc,
                           wiping_strdup, plain_calloc) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = url_handle::Url;

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because std::tolower is undefined for the negative values a
  // signed char gives to bytes from 0x80 up.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Line ends are cut only at the back, where curl's header lines carry them; a bare CR LF therefore
// trims to nothing, which on_header takes as the end of a header block. The result is a view into
// the caller's text.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

TransportError plain_error(std::string text, std::vector<std::string> causes = {}) {
  TransportError error;
  error.text = std::move(text);
  error.causes = std::move(causes);
  return error;
}

// ---- targets --------------------------------------------------------------------------------

struct Target {
  std::string url; // as curl normalised it
  std::string scheme;
  std::string host;
  std::string port;
  bool loopback = false;

  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

std::string url_part(CURLU *url, CURLUPart part, unsigned flags = 0) {
  return url_handle::part(url, part, flags);
}

// Applies the scheme rule for the first URL and for redirect targets alike: https to any host,
// http only to a loopback host, anything else refused. exchange narrows this further for
// redirects.
std::expected<Target, TransportError> target_of(CURLU *url) {
  Target target;
  target.url = url_part(url, CURLUPART_URL);
  target.scheme = lower(url_part(url, CURLUPART_SCHEME));
  target.host = url_part(url, CURLUPART_HOST);
  target.port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  target.loopback = is_loopback_host(target.host);
  if (target.scheme == "https") return target;
  if (target.scheme == "http") {
    if (target.loopback) return target;
    return std::unexpected(plain_error("plain http is allowed only for loopback hosts"));
  }
  return std::unexpected(plain_error("unsupported URL scheme"));
}

std::expected<Url, TransportError> parse_url(const std::string &text) {
  Url url(curl_url());
  if (!url) return std::unexpected(plain_error("out of memory"));
  // With no flags set curl neither guesses nor adds a scheme, so a text such as "example.com/x" is
  // refused. The handle is kept by exchange, which later resolves redirect locations against it.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(plain_error("invalid URL", {curl_url_strerror(rc)}));
  return url;
}

// ---- one transfer ---------------------------------------------------------------------------

struct Transfer {
  std::string body;
  Headers headers;
  int status = 0;
  // Decides how perform reports a failure: before this is set it is a transport error, after it
  // the answer is returned with a body error.
  bool headers_done = false; // the final (non-1xx) header block has ended
  bool connected = false;    // connection (and TLS) established or reused
  bool resend_refused = false;
  size_t body_limit = 0;
  bool over_limit = false;
  // Streaming: the body goes to `sink`, or is counted and dropped for a redirect to follow.
  const BodySink *sink = nullptr;
  bool started = false;
  bool discarding = false;
  size_t discarded = 0;
  // Set when the sink asks to stop and also when it throws; sink_failure tells the two apart.
  bool stopped = false;
  std::optional<std::string> sink_failure;
};

// Leaves out 300 and 304, which do not send the client on to a new address by themselves.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_location(const Headers &headers) {
  // A plain comparison is enough because on_header stores names in lower case.
  return std::any_of(headers.begin(), headers.end(),
                     [](const auto &header) { return header.first == "location"; });
}

// Hands the final answer's head to the sink once; false when the reading is to stop.
bool start_stream(Transfer &transfer) {
  // Reached for each body block and once more from perform after a successful transfer, so later
  // calls only repeat the first verdict.
  if (transfer.started) return !transfer.stopped;
  transfer.started = true;
  if (is_redirect(transfer.status) && has_location(transfer.headers)) {
    transfer.discarding = true;
    return true;
  }
  try {
    Response head;
    head.status = transfer.status;
    // Copied, not moved: perform still takes the headers out of the transfer for the Response it
    // returns.
    head.headers = transfer.headers;
    // A sink without a start function accepts every answer. An exception from the sink is turned
    // into text below, since it must not unwind through curl's C frames.
    if (!transfer.sink->start || transfer.sink->start(head)) return true;
  } catch (const std::exception &ex) {
    transfer.sink_failure = ex.what();
  }
  transfer.stopped = true;
  return false;
}

size_t on_stream_body(Transfer &transfer, char *data, size_t length) {
  if (!start_stream(transfer)) return 0;
  if (transfer.discarding) {
    // Written as a subtraction so that it cannot overflow; discarded never passes the limit, so
    // the difference does not wrap. A redirect body of exactly the limit is still accepted.
    if (length > stream_redirect_body_limit - transfer.discarded) {
      transfer.over_limit = true;
      return 0;
    }
    transfer.discarded += length;
    return length;
  }
  try {
    // Returning less than the block's length makes curl end the transfer with a write error. That
    // is how both a sink's false and a sink's exception stop the reading; perform then replaces
    // curl's error with the real reason.
    if (transfer.sink->block(std::string_view(data, length))) return length;
  } catch (const std::exception &ex) {
    transfer.sink_failure = ex.what();
  }
  transfer.stopped = true;
  return 0;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto *transfer = static_cast<Transfer *>(user);
  if (transfer->sink != nullptr) return on_stream_body(*transfer, data, size * count);
  // Error and redirect bodies too: a server may send any amount with any status.
  if (size * count > transfer->body_limit - transfer->body.size()) {
    transfer->over_limit = true;
    return 0; // curl stops reading and reports a write error
  }
  try {
    transfer->body.append(data, size * count);
  } catch (const std::bad_alloc &) {
    return 0; // curl reports a write error
  }
  return size * count;
}

size_t on_header(char *data, size_t size, size_t count, void *user) {
  auto *transfer = static_cast<Transfer *>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      // A new header block: an interim 1xx answer is replaced by the next one.
      transfer->headers.clear();
      transfer->headers_done = false;
      const auto space = line.find(' ');
      // Reads the number after the first space, so "HTTP/1.1 404 Not Found" gives 404; a status
      // line without a space gives 0.
      transfer->status = space == std::string_view::npos ? 0 : std::atoi(line.data() + space + 1);
    } else if (trim_spaces(line).empty()) {
      // The blank line after a 1xx block is not the end of the head, because the final answer's
      // block is still to come.
      if (transfer->status >= 200) transfer->headers_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer->headers.emplace_back(lower(trim_spaces(line.substr(0, colon))),
                                     std::string(trim_spaces(line.substr(colon + 1))));
    }
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return size * count;
}

// Called once per connection a transfer is about to send on. curl sends a request again on a
// fresh connection when a reused one closed without a byte of answer, though the server may have
// acted on it; a second call is that resend, and it is refused: no request is ever repeated.
int on_connected(void *user, char *, char *, int, int) {
  auto *transfer = static_cast<Transfer *>(user);
  if (transfer->connected) {
    transfer->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Codes that arise while resolving, connecting or setting up TLS, before the request is sent.
// Timeouts are absent because the code alone does not tell the stage; curl_error asks the transfer
// instead.
bool is_connect_failure(CURLcode rc) {
  switch (rc) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_ENGINE_NOTFOUND:
  case CURLE_SSL_ENGINE_SETFAILED:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_SSL_CLIENTCERT:
    return true;
  default:
    return false;
  }
}

// Turns a curl code into text, causes and flags. The easy handle must still be alive, since the
// system error number is read from it.
TransportError curl_error(CURLcode rc, const char *error_buffer, CURL *easy,
                          const Transfer &transfer, bool has_body) {
  TransportError error;
  // Checked first, because curl itself would report only that a callback aborted the transfer.
  if (transfer.resend_refused) {
    error.text = "connection closed without an answer";
    error.dropped = true;
    return error;
  }
  error.text = curl_easy_strerror(rc);
  // curl's detailed message is added only when it says more than the general text.
  if (error_buffer[0] != '\0' && error.text != error_buffer)
    error.causes.emplace_back(error_buffer);
  long os_errno = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
    error.causes.push_back(std::system_category().message(static_cast<int>(os_errno)));

  if (rc == CURLE_OPERATION_TIMEDOUT) {
    error.timeout = true;
    // A timeout also counts as a connect failure if on_connected was never reached, so both flags
    // can be set together. Outside timeouts at most one flag is set: a receive error gives connect
    // before the connection stood and dropped after it, while a send error with a body on a
    // standing connection gives body.
    error.connect = !transfer.connected;
  } else if (is_connect_failure(rc) ||
             (!transfer.connected &&
              (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING))) {
    error.connect = true;
  } else if ((rc == CURLE_SEND_ERROR || rc == CURLE_READ_ERROR) && has_body) {
    error.body = true;
  } else if (rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR) {
    error.dropped = true;
  }
  return error;
}

} // namespace

// ---- texts ----------------------------------------------------------------------------------

std::string_view to_text(Method method) {
  switch (method) {
  case Method::get:
    return "GET";
  case Method::post:
    return "POST";
  case Method::put:
    return "PUT";
  case Method::patch:
    return "PATCH";
  case Method::delete_:
    return "DELETE";
  case Method::head:
    return "HEAD";
  }
  // Reached only for a value outside the enumerators.
  return "GET";
}

std::string_view reason_phrase(int status) {
  switch (status) {
  case 100:
    return "Continue";
  case 101:
    return "Switching Protocols";
  case 102:
    return "Processing";
  case 103:
    return "Early Hints";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 203:
    return "Non-Authoritative Information";
  case 204:
    return "No Content";
  case 205:
    return "Reset Content";
  case 206:
    return "Partial Content";
  case 207:
    return "Multi-Status";
  case 208:
    return "Already Reported";
  case 226:
    return "IM Used";
  case 300:
    return "Multiple Choices";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 305:
    return "Use Proxy";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 402:
    return "Payment Required";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 407:
    return "Proxy Authentication Required";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 411:
    return "Length Required";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Range Not Satisfiable";
  case 417:
    return "Expectation Failed";
  case 418:
    return "I'm a teapot";
  case 421:
    return "Misdirected Request";
  case 422:
    return "Unprocessable Entity";
  case 423:
    return "Locked";
  case 424:
    return "Failed Dependency";
  case 426:
    return "Upgrade Required";
  case 428:
    return "Precondition Required";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 451:
    return "Unavailable For Legal Reasons";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  case 505:
    return "HTTP Version Not Supported";
  case 506:
    return "Variant Also Negotiates";
  case 507:
    return "Insufficient Storage";
  case 508:
    return "Loop Detected";
  case 510:
    return "Not Extended";
  case 511:
    return "Network Authentication Required";
  // The empty phrase marks a code without an entry; status_text turns it into a placeholder.
  default:
    return {};
  }
}

// Gives "404 Not Found" for 404 and "299 <unknown status code>" for 299.
std::string status_text(int status) {
  const std::string_view phrase = reason_phrase(status);
  std::string text = std::to_string(status);
  text += ' ';
  text += phrase.empty() ? std::string_view("<unknown status code>") : phrase;
  return text;
}

bool is_header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast a signed char would make bytes from 0x80 up negative, and UTF-8 text would
    // fail as control characters. A tab is allowed, while CR, LF, NUL and DEL are not.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Only the wanted name is lowered, as the stored ones already are. The first of several equal
// headers wins, and the view points into this Response, so it must not outlive it.
std::optional<std::string_view> Response::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto &[key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

// ---- the client -----------------------------------------------------------------------------

struct Client::Shared {
  ClientConfig config;
  CURLSH *share = nullptr;
  // One lock per kind of shared data, as curl asks.
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  explicit Shared(ClientConfig c) : config(std::move(c)) {}
  Shared(const Shared &) = delete;
  Shared &operator=(const Shared &) = delete;
  ~Shared() {
    // Runs before the members are destroyed, so the mutexes still exist when curl takes its lock
    // during the clean-up.
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL *, curl_lock_data data, curl_lock_access, void *user) {
    // The kind of data is the index into the array. The access mode is ignored, so readers exclude
    // each other as well.
    static_cast<Shared *>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL *, curl_lock_data data, void *user) {
    static_cast<Shared *>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  std::expected<Response, TransportError> perform(const Target &target, Method method,
                                                  const std::string *body,
                                                  const Request &request, bool with_authorization,
                                                  std::chrono::milliseconds total,
                                                  size_t body_limit, const BodySink *sink) const;
};

std::expected<Client, std::string> Client::build(ClientConfig config) {
  if (!curl_ready()) return std::unexpected(std::string("libcurl could not be initialised"));
  // Checked once here, which is why perform can put the value into a header line without looking
  // at it again.
  if (config.authorization && !is_header_safe(*config.authorization))
    return std::unexpected(std::string("authorization value contains a control character"));
  try {
    auto shared = std::make_shared<Shared>(std::move(config));
    shared->share = curl_share_init();
    if (shared->share == nullptr)
      return std::unexpected(std::string("libcurl share could not be created"));
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The heap object keeps its address however the Client is copied or moved. The lock functions
    // and this pointer are set before any transfer can use the share.
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    // perform throws its easy handle away after each hop; keeping these kinds of data in the share
    // lets the next handle reuse an open connection.
    for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      if (curl_share_setopt(shared->share, CURLSHOPT_SHARE, data) != CURLSHE_OK)
        return std::unexpected(std::string("libcurl share could not be set up"));
    return Client(std::move(shared));
  } catch (const std::bad_alloc &) {
    return std::unexpected(std::string("out of memory"));
  }
}

// The copy uses the same pool and configuration; only its total time differs, and the original
// client is unchanged.
Client Client::with_total_timeout(std::chrono::milliseconds total) const {
  Client out = *this;
  out.total_ = total;
  return out;
}

Timeouts Client::timeouts() const {
  Timeouts out = shared_->config.timeouts;
  if (total_) out.total = *total_;
  return out;
}
// Tells whether a value is configured, not whether a given hop carries it: exchange withholds it
// from hops to another origin.
bool Client::sends_authorization() const { return shared_->config.authorization.has_value(); }

// Runs one hop and follows no redirect. A failure before the final headers comes back as an error;
// a later one comes back inside a Response that keeps the status, the headers and the body
// collected so far.
std::expected<Response, TransportError>
Client::Shared::perform(const Target &target, Method method, const std::string *body,
                        const Request &request, bool with_authorization,
                        std::chrono::milliseconds total, size_t body_limit,
                        const BodySink *sink) const {
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(plain_error("libcurl handle could not be created"));
  CURL *h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.body_limit = body_limit;
  transfer.sink = sink;

  curl_slist *raw = nullptr;
  auto append = [&raw](const std::string &line) {
    curl_slist *next = curl_slist_append(raw, line.c_str());
    // On failure curl leaves the old list intact, and raw still points to it, so the List made
    // below frees what was built.
    if (next == nullptr) return false;
    raw = next;
    return true;
  };
  bool headers_ok = append("Expect:"); // no 100-continue round trip before a body
  if (body) headers_ok = headers_ok && append("Content-Type: " + request.content_type);
  if (with_authorization && config.authorization)
    headers_ok = headers_ok && append("Authorization: " + *config.authorization);
  for (const auto &[name, value] : request.headers)
    headers_ok = headers_ok && append(name + ": " + value);
  // Takes ownership before the check, so the early return frees the partial list.
  List header_list(raw);
  if (!headers_ok) return std::unexpected(plain_error("out of memory"));

  // Connecting may not take longer than the time left for the whole request: with 10 s configured
  // and 4 s left, the limit is 4 s.
  const auto connect = std::min(config.timeouts.connect, total);
  curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // exchange follows redirects itself, so that each hop passes the scheme, origin and body rules.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/1.1 only: the pool is shared by threads sending at once, and curl does not support
  // multiplexing one HTTP/2 connection across threads through a share.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes curl check that the certificate names the host; the option above checks only
  // its chain.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (config.extra_ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, config.extra_ca_file->c_str());
  if (target.loopback) curl_easy_setopt(h, CURLOPT_PROXY, ""); // never proxy loopback traffic
  // Keeps curl from using signals for its timeouts, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // At least 1, because curl reads 0 as no limit here and as its own long default for the connect
  // timeout below.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, total.count())));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, connect.count())));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);

  if (sink != nullptr)
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(stream_block_size));

  switch (method) {
  case Method::get:
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    break;
  case Method::head:
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    break;
  case Method::post:
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    break;
  default:
    // curl copies the verb, so the temporary string may go. When a body follows, its options make
    // curl build a request like a POST and send it under this verb.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(to_text(method)).c_str());
    break;
  }
  if (body) {
    // The explicit length lets the body contain zero bytes. curl does not copy the data behind
    // CURLOPT_POSTFIELDS, so the body must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
  } else if (method == Method::post) {
    // Without fields curl would ask its read callback for the body of a POST, which by default
    // reads standard input.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !transfer.headers_done)
    return std::unexpected(curl_error(rc, error_buffer, h, transfer, body != nullptr));

  // An answer without a body still shows its head to the sink.
  if (sink != nullptr && rc == CURLE_OK) start_stream(transfer);

  Response response;
  response.status = transfer.status;
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  response.stopped = transfer.stopped && !transfer.sink_failure;
  // The order matters: a throwing sink, a stopping sink and an exceeded limit all reach curl as
  // the same write error. The sink's exception is reported first, and a wanted stop is no error at
  // all.
  if (transfer.sink_failure) {
    response.body_error = plain_error("the receiver of the answer failed", {*transfer.sink_failure});
  } else if (rc != CURLE_OK && !transfer.stopped) {
    TransportError error = curl_error(rc, error_buffer, h, transfer, body != nullptr);
    // The final headers have arrived, so the connection stood, whatever the code suggests.
    error.connect = false;
    if (transfer.over_limit) {
      error = plain_error("the answer is longer than its limit of " + std::to_string(body_limit) +
                          " bytes");
      response.body_over_limit = true;
    }
    response.body_error = std::move(error);
  }
  return response;
}

std::expected<Response, TransportError> Client::send(const Request &request,
                                                     size_t body_limit) const {
  return exchange(request, body_limit, nullptr);
}

std::expected<Response, TransportError> Client::stream(const Request &request,
                                                       const BodySink &sink) const {
  if (!sink.block) return std::unexpected(plain_error("a streamed request needs a receiver"));
  // The limit here bounds only the body of a redirect that is read and dropped; blocks given to
  // the sink are not counted.
  return exchange(request, stream_redirect_body_limit, &sink);
}

std::expected<Response, TransportError>
Client::exchange(const Request &request, size_t body_limit, const BodySink *sink) const {
  try {
    // One deadline covers all hops: with 30 s in total and 12 s spent on the first answer, the
    // next hop gets 18 s.
    const auto deadline = Clock::now() + timeouts().total;
    // A line break in a header would let a caller's text inject headers of its own.
    if (!is_header_safe(request.content_type))
      return std::unexpected(plain_error("invalid request header"));
    for (const auto &[name, value] : request.headers)
      if (name.empty() || name.find(':') != std::string::npos || !is_header_safe(name) ||
          !is_header_safe(value))
        return std::unexpected(plain_error("invalid request header"));
    auto url = parse_url(request.url);
    if (!url) return std::unexpected(std::move(url.error()));
    auto first = target_of(url->get());
    if (!first) return std::unexpected(std::move(first.error()));
    // Fixed at the caller's URL, not moved along with the hops: a chain from A to B and back to A
    // sends the authorization to A both times but not to B.
    const std::string origin = first->origin();
    Target target = std::move(*first);
    Method method = request.method;
    // The caller's body is sent from where it is: bodies can hold passwords and codes, and a
    // copy here would outlive the call unwiped.
    const std::string *body = request.borrowed_body ? request.borrowed_body
                              : request.body        ? &*request.body
                                                    : nullptr;

    // hop counts the redirects already followed, so at most max_redirects + 1 requests are sent.
    for (int hop = 0;; ++hop) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        TransportError error = plain_error("operation timed out");
        error.timeout = true;
        return std::unexpected(std::move(error));
      }
      auto response = shared_->perform(target, method, body, request, target.origin() == origin,
                                       left, body_limit, sink);
      if (!response) return response;

      const int s = response->status;
      const auto location = response->header("location");
      // With redirects switched off the 3xx answer itself is the result. An answer over its limit
      // is returned as well, not followed.
      if (!request.follow_redirects || !is_redirect(s) || !location || response->body_over_limit)
        return response;
      if (hop >= max_redirects) return std::unexpected(plain_error("too many redirects"));

      // Resolve the location against the current URL, then apply the same scheme rule.
      const std::string next_text(*location);
      if (curl_url_set(url->get(), CURLUPART_URL, next_text.c_str(), 0) != CURLUE_OK)
        return std::unexpected(plain_error("invalid redirect location"));
      auto next = target_of(url->get());
      // Stricter than for the first URL: even http to a loopback host is refused as a redirect
      // target.
      if (!next || next->scheme != "https")
        return std::unexpected(
            plain_error("redirect refused", {"redirects are followed only to https"}));
      // A 303 turns any method into GET, 301 and 302 only a POST; 307 and 308 keep method and
      // body. Dropping the body first means that the origin check below no longer applies to it.
      if (s == 303 || ((s == 301 || s == 302) && method == Method::post)) {
        method = Method::get;
        body = nullptr;
      }
      // A body can hold a password or a code: it is for the origin the caller chose.
      if (body && next->origin() != origin)
        return std::unexpected(
            plain_error("redirect refused", {"a request body is never sent on to another origin"}));
      target = std::move(*next);
    }
  } catch (const std::bad_alloc &) {
    return std::unexpected(plain_error("out of memory"));
  }
}

// Judges the text alone and resolves no name, so another name pointing at this machine is not
// loopback. IPv6 is expected in brackets, as curl gives the host.
bool is_loopback_host(std::string_view host) {
  const std::string h = lower(host);
  if (h == "localhost" || h == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

} // namespace client_core::protocol::http_client
