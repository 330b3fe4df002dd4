// SPDX-License-Identifier: Apache-2.0

#include "device/client/connection.hpp"

#include <sys/time.h>

#include <algorithm>

#include "device/client/ca_check.hpp"

namespace ldapclient {

namespace {

using Steady = std::chrono::steady_clock;

// ---- the byte-counting layer -------------------------------------------------------------
// Sits above the transport (TLS included), so it sees what the server sent as LDAP: bytes that
// came during an exchange which ended without an answer were an answer that could not be decoded.

int count_setup(Sockbuf_IO_Desc* d, void* arg) {
  // The argument is the Connection that connected() hands to ber_sockbuf_add_io; count_read finds
  // its object again through this pointer.
  d->sbiod_pvt = arg;
  return 0;
}
int count_remove(Sockbuf_IO_Desc* /*d*/) { return 0; }
// Passed down unchanged, so that control requests such as the one for the descriptor still reach
// the transport beneath this layer.
int count_ctrl(Sockbuf_IO_Desc* d, int opt, void* arg) { return LBER_SBIOD_CTRL_NEXT(d, opt, arg); }
ber_slen_t count_read(Sockbuf_IO_Desc* d, void* buf, ber_len_t len) {
  // Counts what the layer below delivered, not the room asked for: a read of 8 bytes that yields 5
  // adds 5. End of stream (0) and errors (negative) add nothing.
  const ber_slen_t n = LBER_SBIOD_READ_NEXT(d, buf, len);
  if (n > 0) static_cast<Connection*>(d->sbiod_pvt)->received(static_cast<std::size_t>(n));
  return n;
}
ber_slen_t count_write(Sockbuf_IO_Desc* d, void* buf, ber_len_t len) {
  return LBER_SBIOD_WRITE_NEXT(d, buf, len);
}
int count_close(Sockbuf_IO_Desc* /*d*/) { return 0; }

Sockbuf_IO g_counting_layer = {count_setup, count_remove, count_ctrl,
                               count_read,  count_write,  count_close};

// ---- libldap's connection callbacks ------------------------------------------------------

int on_connect(LDAP* /*ld*/, Sockbuf* sb, LDAPURLDesc* /*srv*/, sockaddr* /*addr*/,
               ldap_conncb* ctx) {
  // Runs inside the libldap call that opens the connection, hence before run() looks at the
  // result. Returning 0 lets libldap keep the connection.
  static_cast<Connection*>(ctx->lc_arg)->connected(sb);
  return 0;
}

void on_close(LDAP* /*ld*/, Sockbuf* sb, ldap_conncb* ctx) {
  // A call without a socket buffer names no connection, so it leaves the state alone.
  if (sb != nullptr) static_cast<Connection*>(ctx->lc_arg)->connected(nullptr);
}

std::string result_text(int rc) {
  if (rc == LDAP_SUCCESS) return "success";
  return std::string(ldap_err2string(rc)) + " (" + std::to_string(rc) + ")";
}

enum class Kind : std::uint8_t { Request, Handshake };

}  // namespace

// Does not throw on a libldap failure: the reason goes to setup_error_, and run() then answers
// Ending::Local without touching the handle.
Connection::Connection(const Target& target, std::string_view ca_file, Watchdog& watchdog)
    : target_(target), watchdog_(watchdog) {
  const std::string uri = target.uri();
  if (ldap_initialize(&ld_, uri.c_str()) != LDAP_SUCCESS || ld_ == nullptr) {
    ld_ = nullptr;
    setup_error_ = "libldap does not take the URL " + uri;
    return;
  }
  set_options(ca_file);
}

Connection::~Connection() {
  // The watchdog has to let go of the descriptor before unbind closes it: the system may give the
  // same number to another file at once.
  watchdog_.set_socket(-1);
  if (ld_ != nullptr) ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

void Connection::set_options(std::string_view ca_file) {
  // Every option a login depends on, on this handle: never what ldap.conf, ~/.ldaprc or a
  // host that initialised libldap before us left in the global defaults.
  const int version = LDAP_VERSION3;
  const timeval timeout{static_cast<time_t>(target_.timeout_s), 0};
  const int never = LDAP_DEREF_NEVER;
  const int zero = 0;
  callback_ = ldap_conncb{on_connect, on_close, this};
  // The first refusal sticks: later calls return at once, so setup_error_ names the option that
  // failed first and not a consequence of it.
  auto set = [&](const char* what, int option, const void* value) {
    if (!setup_error_.empty()) return;
    const int rc = ldap_set_option(ld_, option, value);
    if (rc != LDAP_OPT_SUCCESS) setup_error_ = std::string("libldap does not take ") + what;
  };
  set("the protocol version", LDAP_OPT_PROTOCOL_VERSION, &version);
  set("the network timeout", LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  set("the timeout", LDAP_OPT_TIMEOUT, &timeout);
  set("referrals off", LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  set("aliases not followed", LDAP_OPT_DEREF, &never);
  set("the connect callback", LDAP_OPT_CONNECT_CB, &callback_);
  if (target_.transport == Transport::Plain) return;
  const std::string ca(ca_file);
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  const int tls12 = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
  set("the CA file", LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
  set("no CA directory", LDAP_OPT_X_TLS_CACERTDIR, nullptr);
  set("no client certificate", LDAP_OPT_X_TLS_CERTFILE, nullptr);
  set("no client key", LDAP_OPT_X_TLS_KEYFILE, nullptr);
  set("certificates required", LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  set("TLS 1.2 at least", LDAP_OPT_X_TLS_PROTOCOL_MIN, &tls12);
  // No cipher suite of ours or of ldap.conf: the TLS library's defaults. (A suite set here
  // would also leak the default priorities libldap 2.5 made before parsing it.)
  set("the TLS library's default ciphers", LDAP_OPT_X_TLS_CIPHER_SUITE, nullptr);
  // With an option refused, no context is built, and the first error is kept instead of being
  // replaced by one about the CA file.
  if (!setup_error_.empty()) return;
  // A new TLS context, so that the options above take effect on this handle.
  if (const int rc = ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &zero); rc != LDAP_OPT_SUCCESS)
    setup_error_ = "the CA file " + ca + " cannot be used: " + ca_file_refused(ca);
}

// on_connect passes the new socket buffer, on_close passes nullptr. Closing forgets the descriptor
// but leaves reached_ set, which is how finish() tells a lost connection from one never made.
void Connection::connected(Sockbuf* sb) {
  if (sb == nullptr) {
    fd_ = -1;
    watchdog_.set_socket(-1);
    return;
  }
  reached_ = true;
  int fd = -1;
  ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd);
  fd_ = fd;
  watchdog_.set_socket(fd);
  // The application level lies above TLS, so bytes of a handshake or of record framing are not
  // counted, only what decrypts to LDAP data. The layer belongs to this socket buffer; a new
  // connection gets its own.
  ber_sockbuf_add_io(sb, &g_counting_layer, LBER_SBIOD_LEVEL_APPLICATION, this);
}

// Runs one blocking libldap call, times it and leaves its classification to finish(). Over TLS the
// watchdog is armed just before the call and disarmed just after, with a deadline timeout_s ahead;
// a plain exchange relies on the timeouts set on the handle.
template <class Op>
Exchange Connection::run(Op&& op) {
  if (!setup_error_.empty()) return Exchange{Ending::Local, LDAP_LOCAL_ERROR, setup_error_, 0};
  const bool guarded = target_.transport != Transport::Plain;
  // Bytes are summed over the connection's life, so this exchange's share is the growth since
  // here: from 120 to 134 means 14 bytes came, while 120 to 120 means silence.
  const std::size_t before = received_;
  const auto t0 = Steady::now();
  if (guarded) watchdog_.arm(t0 + std::chrono::seconds(target_.timeout_s));
  const int rc = op();
  const bool cut = guarded && watchdog_.disarm();
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  return finish(rc, before, cut, ms);
}

// Turns libldap's return code into an Ending and updates the traffic counters. `sent` is not
// touched here: the callers count it, because a handshake passes through here too and is no
// request.
Exchange Connection::finish(int rc, std::size_t received_before, bool cut, double ms) {
  Exchange x;
  x.code = rc;
  x.ms = ms;
  const std::string within = "within " + std::to_string(target_.timeout_s) + " s";
  // Looked at before the code: a cut connection makes libldap report a lost server, which would
  // otherwise read as closed by the server.
  if (cut) {
    x.ending = Ending::TimedOut;
    x.text = "no answer " + within + ": the connection was cut";
    if (reached_) ++traffic_.timed_out;
    return x;
  }
  // Result codes from a server are zero or positive, libldap's own errors negative. So 49, invalid
  // credentials, is an Answer that adds one to with_errors, while 6, compare true, adds none.
  if (rc >= 0) {
    x.ending = Ending::Answer;
    x.text = result_text(rc);
    if (rc != LDAP_SUCCESS && rc != LDAP_COMPARE_TRUE && rc != LDAP_COMPARE_FALSE)
      ++traffic_.with_errors;
    // An answer over ldaps proves that the handshake succeeded, so a later loss of this connection
    // is not taken for a TLS failure.
    if (target_.transport == Transport::Ldaps) tls_up_ = true;
    return x;
  }
  switch (rc) {
    case LDAP_TIMEOUT:
      x.ending = Ending::TimedOut;
      x.text = reached_ ? "no answer " + within : "no connection " + within;
      if (reached_) ++traffic_.timed_out;
      return x;
    case LDAP_DECODING_ERROR:
      x.ending = Ending::Garbage;
      x.text = "an answer that is no LDAP message";
      ++traffic_.not_processed;
      return x;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
      // The order of these tests matters. On ldaps, a connection lost before the first answer is a
      // TlsFailure whatever bytes came; after one, new bytes make it Garbage and none make it
      // Closed.
      if (!reached_) {
        x.ending = Ending::NoContact;
        x.text = "cannot connect";
      } else if (target_.transport == Transport::Ldaps && !tls_up_) {
        x.ending = Ending::TlsFailure;
        x.text = "TLS handshake failed";
      } else if (received_ > received_before) {
        x.ending = Ending::Garbage;
        x.text = "an answer that is no LDAP message";
        ++traffic_.not_processed;
      } else {
        x.ending = Ending::Closed;
        x.text = "the server closed the connection";
      }
      return x;
    default:
      x.ending = Ending::Local;
      x.text = result_text(rc);
      return x;
  }
}

Exchange Connection::start_tls() {
  char* oid = nullptr;
  berval* data = nullptr;
  Exchange x = run([&] {
    return ldap_extended_operation_s(ld_, LDAP_EXOP_START_TLS, nullptr, nullptr, nullptr, &oid,
                                     &data);
  });
  // Counted after the call because libldap connects only when the first request is issued:
  // reached_ is still false before it. A refused connection therefore adds nothing to `sent`.
  if (reached_) ++traffic_.sent;
  ldap_memfree(oid);
  ber_bvfree(data);
  if (!x.answered() || x.code != LDAP_SUCCESS) return x;
  // The handshake is no request of its own; a cut one still counts as a request timed out.
  Exchange h = run([&] { return ldap_install_tls(ld_); });
  // The caller gets one Exchange for both halves: 12 ms for the request and 30 ms for the
  // handshake are reported as 42 ms.
  h.ms += x.ms;
  if (h.ending == Ending::TimedOut) return h;
  if (h.code != LDAP_SUCCESS) {
    // finish() may have counted the bytes of a broken handshake as an undecodable answer; that is
    // taken back, as no LDAP answer was due. Any failure but a timeout then becomes TlsFailure,
    // even one libldap calls local, so that the login moves on to the next server.
    if (h.ending == Ending::Garbage) --traffic_.not_processed;
    h.ending = Ending::TlsFailure;
    h.text = "TLS handshake failed";
    return h;
  }
  tls_up_ = true;
  return h;
}

Exchange Connection::bind(std::string_view dn, std::string_view password) {
  const std::string who(dn);
  // The password travels with its length and needs no terminating NUL, unlike the DN, which is
  // copied for that. The cast is there because berval has no const pointer.
  berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
  Exchange x = run([&] {
    return ldap_sasl_bind_s(ld_, who.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  });
  if (reached_) ++traffic_.sent;
  return x;
}

Exchange Connection::search(std::string_view base, const std::string& filter,
                            const std::string& attribute, FoundEntries& found) {
  const std::string where(base);
  char no_attributes[] = LDAP_NO_ATTRS;
  // libldap wants a null-terminated list. An empty attribute asks for LDAP_NO_ATTRS, since an
  // empty list would mean all user attributes.
  char* attrs[2] = {attribute.empty() ? no_attributes : const_cast<char*>(attribute.c_str()),
                    nullptr};
  timeval limit{static_cast<time_t>(target_.timeout_s), 0};
  LDAPMessage* res = nullptr;
  Exchange x = run([&] {
    return ldap_search_ext_s(ld_, where.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0,
                             nullptr, nullptr, &limit, 2, &res);
  });
  if (reached_) ++traffic_.sent;
  // Cleared even when the search fails, so no entry of an earlier search can be taken for this
  // one's.
  found = FoundEntries{};
  // Entries are read from any answer, not only from success: with three matches the server sends
  // two and ends with a size limit error, and count must still become 2.
  if (res != nullptr && x.answered()) {
    // ldap_count_entries gives -1 on an error, which would turn into a huge count without the max.
    found.count = static_cast<std::size_t>(std::max(0, ldap_count_entries(ld_, res)));
    if (LDAPMessage* e = ldap_first_entry(ld_, res)) {
      if (char* dn = ldap_get_dn(ld_, e)) {
        found.dn = dn;
        ldap_memfree(dn);
      }
      if (!attribute.empty()) {
        if (berval** values = ldap_get_values_len(ld_, e, attribute.c_str())) {
          for (berval** v = values; *v != nullptr; ++v)
            found.values.emplace_back((*v)->bv_val, (*v)->bv_len);
          ldap_value_free_len(values);
        }
      }
    }
  }
  // Outside the branch, because libldap can hand back a message along with an error code; null is
  // accepted.
  ldap_msgfree(res);
  return x;
}

// True and false both come back as an Answer, told apart by `code`; neither counts as an error in
// the traffic.
Exchange Connection::compare(std::string_view dn, const std::string& attribute,
                             std::string_view value) {
  const std::string who(dn);
  berval v{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
  Exchange x = run([&] {
    return ldap_compare_ext_s(ld_, who.c_str(), attribute.c_str(), &v, nullptr, nullptr);
  });
  if (reached_) ++traffic_.sent;
  return x;
}

}  // namespace ldapclient
