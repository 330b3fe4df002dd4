// SPDX-License-Identifier: Apache-2.0
// One connection to one server over libldap, with every option that matters set on its own
// handle, and the traffic it carried counted as the statistics define it.
#pragma once

#include <ldap.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/client/effects.hpp"
#include "device/client/plan.hpp"
#include "device/client/watchdog.hpp"

namespace ldapclient {

// How an exchange ended.
enum class Ending : std::uint8_t {
  Answer,      // an LDAP result came: `code` holds it
  NoContact,   // no connection: refused, unreachable, or the host not found
  Closed,      // the server closed the connection without an answer
  TimedOut,    // no answer within the timeout
  Garbage,     // bytes came that are no LDAP message
  TlsFailure,  // the TLS handshake failed: certificate not trusted, host name not in it, ...
  Local,       // a fault on this side: `text` says which
};

struct Exchange {
  Ending ending = Ending::Local;
  int code = 0;      // the LDAP result code of an answer, else libldap's code
  std::string text;  // printable: the result's text, or what went wrong
  double ms = 0;

  bool answered() const { return ending == Ending::Answer; }
  // No answer of the server: a login moves on to the next member.
  bool no_answer() const { return ending != Ending::Answer && ending != Ending::Local; }
};

struct FoundEntries {
  std::size_t count = 0;
  std::string dn;                   // of the first entry
  std::vector<std::string> values;  // of the attribute asked for, on the first entry
};

class Connection {
 public:
  // Nothing is sent until the first exchange; the watchdog bounds exchanges over TLS.
  Connection(const Target& target, std::string_view ca_file, Watchdog& watchdog);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "" when the handle is ready; else why not, a fault of this side (the CA file unusable, ...).
  const std::string& setup_error() const { return setup_error_; }

  Exchange start_tls();
  Exchange bind(std::string_view dn, std::string_view password);
  // Whole subtree of `base`; asks for `attribute` only, or for no attribute when it is empty.
  // At most two entries are taken: more than one is as good as many.
  Exchange search(std::string_view base, const std::string& filter, const std::string& attribute,
                  FoundEntries& found);
  Exchange compare(std::string_view dn, const std::string& attribute, std::string_view value);

  const Traffic& traffic() const { return traffic_; }

  // Called by libldap's connect callback and the byte-counting layer.
  void connected(Sockbuf* sb);
  void received(std::size_t bytes) { received_ += bytes; }

 private:
  void set_options(std::string_view ca_file);
  template <class Op>
  Exchange run(Op&& op);
  Exchange finish(int rc, std::size_t received_before, bool cut, double ms);

  const Target& target_;
  Watchdog& watchdog_;
  LDAP* ld_ = nullptr;
  ldap_conncb callback_{};  // must live as long as the handle
  std::string setup_error_;
  Traffic traffic_;
  bool reached_ = false;      // the TCP connection was made
  bool tls_up_ = false;       // a TLS session carried an answer
  std::size_t received_ = 0;  // bytes that came in above the transport
  int fd_ = -1;
};

}  // namespace ldapclient
