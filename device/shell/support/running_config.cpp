// SPDX-License-Identifier: Apache-2.0
// The stored LDAP configuration as the commands that recreate it, and the saved startup copy.
#include <array>
#include <string>

#include "device/platform/diag_services.hpp"
#include "device/platform/store.hpp"
#include "device/shell/support/store_read.hpp"
#include "device/shell/support/support.hpp"
#include "frame/constants.hpp"

namespace ldapsh {

using namespace ldapcmd;

namespace {

// The global settings in the order running-config writes them, with the value a new device has.
struct GlobalLine {
  const char* command;
  Field<u32> GlobalSettings::*field;
  u32 reset;
};
constexpr GlobalLine kGlobalLines[] = {
    {"ldap-server deadtime", &GlobalSettings::deadtime, 0},
    {"ldap-server timeout", &GlobalSettings::timeout, 5},
    {"ldap-server port", &GlobalSettings::port, 389},
};

// The block commands of the search-map sub-mode, in block-kind order.
constexpr std::array<const char*, kMapBlocks> kBlockCommands = {
    "user-profile",     "trustedCert",       "CRLLookup",
    "user-switch-bind", "user-certdn-match", "user-pubkey-match"};

// The mechanism words of the group sub-mode, by `auth_mech` (MECH_DEFAULT writes nothing).
constexpr const char* kMechanisms[] = {nullptr, "plain", "gssapi-kerb5", "gssapi-md5-digest"};

// The password form the server handler stores with every password keyword.
constexpr u32 kPasswordFormGiven = 2;

constexpr char kSubModeIndent[] = "  ";

// " keyword value" when the text is not empty, or always with `all`.
void option(std::string& line, const char* keyword, std::string_view text, bool all = false) {
  if (text.empty() && !all) return;
  line += ' ';
  line += keyword;
  line += ' ';
  line += quote_value(text);
}

void server_lines(device::Platform& p, const ServerEntry& e, bool all, std::string& out) {
  const std::string host = quote_value(e.host.view());
  std::string line = "ldap-server host " + host;
  if (const u32 port = e.port.get(); port != 0) line += " port " + std::to_string(port);
  if (const u32 timeout = e.timeout.get(); timeout != 0)
    line += " timeout " + std::to_string(timeout);
  // The password is written in the form it is stored in, with the keyword that takes that form.
  // An empty password with the stored-form marker comes from an emptied stored-form password;
  // writing it as "" recreates the marker too.
  const bool password = !e.password.empty() || e.password_form.get() == kPasswordFormGiven;
  if (!e.rootdn.empty() || password) line += " rootDN " + quote_value(e.rootdn.view());
  if (password) line += " encrypted-password " + quote_value(e.password.view());
  if (e.enable_ssl.get() != 0) line += " enable-ssl";
  out += line + '\n';

  const auto m = detail::read_monitor(p, e.server_id.get());
  if (!m) return;
  line = "ldap-server host " + host + " test";
  option(line, "username", m->test_user.view(), all);
  if (!m->test_password.empty()) {
    // The record carries the test password in clear; only its enciphered form is written. A
    // password the device cipher cannot carry (bytes outside printable ASCII) is left out
    // rather than shown.
    if (const auto stored = p.cipher().encipher(m->test_password.view()))
      line += " encrypted-password " + quote_value(*stored);
  }
  option(line, "dn", m->test_dn.view(), all);
  if (const u32 idle = m->idle_time.get(); idle != 0 || all)
    line += " idle-time " + std::to_string(idle);
  out += line + '\n';
}

void map_lines(const SearchMapView& v, bool all, std::string& out) {
  out += "ldap search-map " + quote_value(v.map_name.view()) + '\n';
  for (std::size_t k = 0; k < kMapBlocks; ++k) {
    const SearchMapBlock& b = v.blocks[k];
    if (b.present.get() == 0) continue;
    std::string line = std::string(kSubModeIndent) + kBlockCommands[k];
    option(line, "attribute-name", b.attribute_name.view(), all);
    option(line, "search-filter", b.search_filter.view(), all);
    option(line, "base-DN", b.base_dn.view(), all);
    out += line + '\n';
  }
  out += "exit\n";
}

void group_lines(device::Platform& p, const GroupEntry& g, std::string& out) {
  const auto sub = [&out](const std::string& line) { out += kSubModeIndent + line + '\n'; };
  out += "aaa group server ldap " + quote_value(g.group_name.view()) + '\n';
  if (const u32 d = g.deadtime.get(); d != 0) sub("deadtime " + std::to_string(d));
  if (g.mode_flag.get() != 0) sub("mode");
  // A filter or an attribute kept while its switch is off is written with the switch and then
  // the switch is turned off again, so the record comes back as it is.
  if (g.bind_first.get() != 0 || !g.append_filter.empty()) {
    std::string line = "authentication bind-first";
    option(line, "append-with-baseDN", g.append_filter.view());
    sub(line);
    if (g.bind_first.get() == 0) sub("no authentication bind-first");
  }
  if (g.compare_flag.get() != 0 || !g.password_attribute.empty()) {
    std::string line = "authentication compare";
    option(line, "password-attribute", g.password_attribute.view());
    sub(line);
    if (g.compare_flag.get() == 0) sub("no authentication compare");
  }
  if (const u32 mech = g.auth_mech.get(); mech < std::size(kMechanisms) && kMechanisms[mech])
    sub(std::string("authentication mechanism ") + kMechanisms[mech]);
  if (g.group_validation.get() != 0) sub("enable user-server-group");
  if (g.certdn_match.get() != 0) sub("enable Cert-DN-match");
  if (!g.vrf_name.empty()) sub("use-vrf " + quote_value(g.vrf_name.view()));
  if (!g.search_map_name.empty()) sub("ldap-search-map " + quote_value(g.search_map_name.view()));
  for (const std::string& host : detail::member_hosts(p, g)) sub("server " + quote_value(host));
  out += "exit\n";
}

// The saved copy lives in the store's startup_config table (device/platform/store.cpp defines
// it), beside the records.

void must_step(device::Store& s, device::Statement& q) {
  const int rc = q.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw device::StoreError(std::string("store: ") + sqlite3_errmsg(s.db()));
}

}  // namespace

std::string quote_value(std::string_view v) {
  bool plain = !v.empty();
  for (const unsigned char c : v)
    if (c <= ' ' || c == 0x7F || c == '"' || c == '\\' || c == '?' || c == '|') plain = false;
  if (plain) return std::string(v);
  std::string out = "\"";
  for (const char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string running_config(device::Platform& p, bool all) {
  std::string out;
  if (p.feature_enabled(device::kFeatureLdap)) out += "feature ldap\n";
  const GlobalSettings g = detail::read_global(p);
  for (const GlobalLine& l : kGlobalLines) {
    const u32 v = (g.*l.field).get();
    if (all || v != l.reset) out += std::string(l.command) + ' ' + std::to_string(v) + '\n';
  }
  for (const ServerEntry& e : detail::read_servers(p)) server_lines(p, e, all, out);
  for (const SearchMapView& v : detail::read_maps(p)) map_lines(v, all, out);
  for (const GroupEntry& grp : detail::read_groups(p)) group_lines(p, grp, out);
  return out;
}

void save_startup(device::Platform& p, std::string_view text) {
  device::Store& s = p.store();
  device::Statement q(s.db(), "INSERT OR REPLACE INTO startup_config(id, text) VALUES(1, ?)");
  q.bind_blob(1, text.data(), text.size());
  must_step(s, q);
}

std::string startup_config(device::Platform& p) {
  device::Store& s = p.store();
  device::Statement q(s.db(), "SELECT text FROM startup_config WHERE id = 1");
  const int rc = q.step();
  if (rc == SQLITE_DONE) return {};
  if (rc != SQLITE_ROW) throw device::StoreError(std::string("store: ") + sqlite3_errmsg(s.db()));
  return q.blob(0);
}

}  // namespace ldapsh
