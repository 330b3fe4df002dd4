// SPDX-License-Identifier: Apache-2.0

#include "device/client/plan.hpp"

#include <algorithm>
#include <exception>

#include "device/client/dead_until.hpp"
#include "device/client/settings.hpp"
#include "device/platform/diag_services.hpp"
#include "device/platform/errors.hpp"
#include "device/platform/time_text.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "records/defaults.hpp"

namespace ldapclient {

using namespace ldapcmd;

namespace {

// Ends the read with a refusal: caught once, in read_plan.
struct Refused {
  Outcome outcome;
  std::string detail;
};

// Refused is not derived from std::exception, so read_plan can tell it from other faults by its
// own handler.
[[noreturn]] void config_error(std::string detail) {
  throw Refused{Outcome::ConfigError, std::move(detail)};
}

// A store that cannot be read is a fault of the device, not of the configuration.
[[noreturn]] void store_error(const std::string& what, u32 code) {
  throw device::StoreError("cannot read " + what + ": " + device::error_text(code));
}

// An unsupported mechanism is listed too, so that its refusal can give the name rather than a bare
// number.
struct MechanismName {
  u32 mech;
  std::string_view name;
  bool supported;
};

constexpr MechanismName kMechanisms[] = {
    {MECH_DEFAULT, "default", true},
    {MECH_PLAIN, "plain", true},
    {MECH_GSSAPI_KERB5, "gssapi-kerb5", false},
    {MECH_GSSAPI_MD5_DIGEST, "gssapi-md5-digest", false},
};

// Characters a host may carry into a URL as they are; anything else is a fault of the entry.
bool host_fits_url(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '%';
  });
}

// Removes one outer pair only: (uid=$userid) becomes uid=$userid. The size test matters for a lone
// parenthesis, where size - 2 would wrap around.
std::string strip_outer_parentheses(std::string_view f) {
  if (f.size() >= 2 && f.front() == '(' && f.back() == ')') f = f.substr(1, f.size() - 2);
  return std::string(f);
}

// With neither flag set, the plan keeps its initial mode, SearchThenBind.
void read_mode(const GroupEntry& g, Plan& plan) {
  const bool compare = g.compare_flag.get() != 0;
  const bool bind_first = g.bind_first.get() != 0;
  if (compare && bind_first)
    config_error("group " + plan.group +
                 " has both bind-first and compare set: a login can do only one of them");
  if (compare) {
    plan.mode = Mode::Compare;
    const std::string_view a = g.password_attribute.view();
    plan.password_attribute = a.empty() ? defaults::kPasswordAttribute : a;
  } else if (bind_first) {
    plan.mode = Mode::BindFirst;
    const std::string_view f = g.append_filter.view();
    plan.bind_dn_template = strip_outer_parentheses(f.empty() ? defaults::kAppendFilter : f);
  }
  // Without the token, every user name would produce the same bind DN. The test runs after the
  // default has been filled in, so it covers both sources.
  if (plan.mode == Mode::BindFirst && plan.bind_dn_template.find("$userid") == std::string::npos)
    config_error("the append filter of group " + plan.group + " does not name $userid");
}

// Only checks: nothing is written to the plan, and returning means that the mechanism can be used.
void read_mechanism(const GroupEntry& g, const Plan& plan) {
  const u32 mech = g.auth_mech.get();
  for (const MechanismName& m : kMechanisms) {
    if (m.mech != mech) continue;
    if (!m.supported)
      config_error("group " + plan.group + ": the mechanism " + std::string(m.name) +
                   " is not supported on this device");
    return;
  }
  config_error("group " + plan.group + " names an unknown mechanism (" + std::to_string(mech) +
               ")");
}

void read_search_map(device::Platform& platform, const GroupEntry& g, Plan& plan) {
  const std::string_view name = g.search_map_name.view();
  if (name.empty()) config_error("group " + plan.group + " has no search map");
  SearchMapView view{};
  view.map_name.assign(name);
  const std::string map(name);
  if (const u32 rc = platform.search_map_get(CMI_OP_GET, &view, MODE_ONE)) {
    if (rc == ERR_ENTRY_NOT_FOUND)
      config_error("the search map " + map + " of group " + plan.group + " is not configured");
    // Any other code is a fault of the store, so the login ends as Error instead of ConfigError.
    store_error("the search map " + map, rc);
  }
  // Block numbers count from one, the array from zero.
  const SearchMapBlock& b = view.blocks[MAP_BLOCK_USER_PROFILE - 1];
  if (b.present.get() == 0) config_error("the search map " + map + " has no user-profile block");
  plan.base_dn = b.base_dn.view();
  plan.filter = b.search_filter.view();
  // May stay empty, unlike the base DN and the filter: then no attribute is asked for.
  plan.profile_attribute = b.attribute_name.view();
  const std::string block = "the user-profile block of search map " + map;
  if (plan.base_dn.empty()) config_error(block + " has no base DN");
  if (plan.filter.empty()) config_error(block + " has no search filter");
  // Without the user in it, one filter would find the same entry for every user name.
  if (plan.filter.find("$userid") == std::string::npos)
    config_error("the search filter of " + block + " does not name $userid");
  if (plan.filter.find("$contextid") != std::string::npos)
    config_error("the search filter of " + block + " names $contextid, which a login cannot fill");
}

}  // namespace

ReadTransaction::ReadTransaction(device::Store& store) : store_(store) {
  // In SQLite a deferred transaction fixes its view of the data at the first read, not here.
  store_.run("BEGIN DEFERRED");
  open_ = true;
}

ReadTransaction::~ReadTransaction() {
  // Runs when a refusal or fault unwinds past end(). The result is ignored, as a destructor has
  // nobody to report it to.
  if (open_) sqlite3_exec(store_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void ReadTransaction::end() {
  store_.run("COMMIT");
  // Cleared only after the COMMIT, so that an exception from it still leads to the rollback.
  open_ = false;
}

// A fault in the server's own settings goes into unusable instead of ending the read, so the
// group's other members still count. Each later check first tests that unusable is empty, which
// keeps the first fault found.
std::optional<Target> read_target(device::Platform& platform, u32 server_id,
                                  const GlobalSettings& global, bool have_ca_file,
                                  bool device_bind) {
  ServerEntry e{};
  e.server_id.set(server_id);
  if (const u32 rc = platform.server_config(CMI_OP_GET, &e, MODE_ONE)) {
    if (rc == ERR_ENTRY_NOT_FOUND) return std::nullopt;
    store_error("server " + std::to_string(server_id), rc);
  }
  Target t;
  t.server_id = e.server_id.get();
  t.host = e.host.view();
  t.addr_kind = e.addr_kind.get();
  // Zero means not set, at both levels. With 0 at the server and 1389 globally the port is 1389;
  // with 0 at both it is defaults::kPort.
  const u32 global_port = global.port.get() ? global.port.get() : defaults::kPort;
  const u32 global_timeout = global.timeout.get() ? global.timeout.get() : defaults::kGlobalTimeout;
  t.port = e.port.get() ? e.port.get() : global_port;
  t.timeout_s = e.timeout.get() ? e.timeout.get() : global_timeout;
  // Needs the effective port settled above: with SSL enabled, 636 gives Ldaps and 389 gives
  // StartTls.
  if (e.enable_ssl.get() != 0)
    t.transport = t.port == kLdapsPort ? Transport::Ldaps : Transport::StartTls;
  // Left empty, root_dn also skips both password branches below.
  if (device_bind) t.root_dn = e.rootdn.view();
  const std::string_view stored = e.password.view();
  if (!t.root_dn.empty() && !stored.empty()) {
    auto clear = platform.cipher().decipher(stored);
    if (clear)
      t.bind_password = Secret(std::move(*clear));
    else
      t.unusable = "its bind password cannot be deciphered";
  } else if (!t.root_dn.empty()) {
    // A bind with a DN and no password is an unauthenticated bind: anonymous in disguise.
    t.unusable = "it has a root DN but no bind password";
  }
  // Must follow the deciphering, because stored is a view of this field.
  e.password.clear();
  if (t.unusable.empty() && t.port > 65535)
    t.unusable = "its port " + std::to_string(t.port) + " is not a TCP port";
  if (t.unusable.empty() && !host_fits_url(t.host))
    t.unusable = "its host cannot be put into an LDAP URL";
  // A plain connection needs no CA file, so its absence only rules out members with SSL enabled.
  if (t.unusable.empty() && t.transport != Transport::Plain && !have_ca_file)
    t.unusable = "SSL is enabled and no CA file is configured (ldap tls ca-file)";
  return t;
}

// Every refusal below is thrown and turned into refusal and refusal_detail by the handlers. The
// ReadTransaction lives inside the try block, so it has been rolled back before a handler runs.
Plan read_plan(device::Platform& platform, std::string_view group) {
  Plan plan;
  plan.group = group;
  device::Store& store = platform.store();
  try {
    // SQLite does not nest transactions: a BEGIN inside the caller's would fail.
    if (store.in_transaction())
      throw Refused{Outcome::Error, "a login cannot run inside a transaction of the store"};
    ReadTransaction tx(store);
    if (!platform.feature_enabled(device::kFeatureLdap)) throw Refused{Outcome::FeatureOff, ""};
    GroupEntry g{};
    // A name that the field cannot take gets the same answer as a group that is not configured.
    if (!g.group_name.assign(group, g.group_name.size - 1))
      config_error("no server group " + plan.group + " is configured");
    if (const u32 rc = platform.group_config(CMI_OP_GET, &g, MODE_ONE)) {
      if (rc == ERR_GROUP_NOT_FOUND)
        config_error("no server group " + plan.group + " is configured");
      store_error("group " + plan.group, rc);
    }
    GlobalSettings global{};
    if (const u32 rc = platform.global_config(CMI_OP_GET, &global, MODE_ONE))
      store_error("the global settings", rc);
    // Zero at the group falls back to the global value; if that is zero too, the dead time stays
    // 0, with no built-in default here.
    plan.deadtime_min = g.deadtime.get() ? g.deadtime.get() : global.deadtime.get();
    read_mechanism(g, plan);
    read_mode(g, plan);
    read_search_map(platform, g, plan);
    // Read before the members, as each of them is checked against whether a CA file exists. None
    // configured becomes an empty string.
    plan.ca_file = ca_file(store).value_or("");
    // Limits the loop to kGroupMaxServers slots, whatever count the entry holds.
    const u32 count = std::min<u32>(g.server_count.get(), kGroupMaxServers);
    for (u32 slot = 0; slot < count; ++slot) {
      // A member whose server was removed since is passed over, as the group listing does.
      auto t = read_target(platform, g.server_ids[slot].get(), global, !plan.ca_file.empty());
      if (!t) continue;
      Member m;
      // Fills the Target part of the member first, since the dead_until lookup uses its server_id.
      // Members marked unusable are kept as well.
      static_cast<Target&>(m) = std::move(*t);
      m.dead_until = dead_until(store, m.server_id);
      if (m.dead_until) m.dead_until_text = device::time_text(*m.dead_until);
      plan.members.push_back(std::move(m));
    }
    // Also reached when the group has slots but all their servers have been removed.
    if (plan.members.empty()) config_error("group " + plan.group + " has no servers");
    // Ends the transaction before the plan is handed out, so the network part starts without it.
    tx.end();
  } catch (const Refused& r) {
    plan.refusal = r.outcome;
    plan.refusal_detail = r.detail;
  } catch (const std::exception& e) {
    plan.refusal = Outcome::Error;
    plan.refusal_detail = e.what();
  }
  // A fault at the third slot would otherwise leave two members in a refused plan.
  if (plan.refusal) plan.members.clear();
  return plan;
}

}  // namespace ldapclient
