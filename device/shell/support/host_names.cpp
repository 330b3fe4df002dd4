// SPDX-License-Identifier: Apache-2.0
// Host names as commands carry them: folded to the device's spelling, or the spelling a server
// was stored under before names were folded; and the servers whose hosts differ only so.
#include <algorithm>
#include <map>

#include "device/platform/host_text.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

// Joins the hosts with commas and puts " and " before the last, so three read "a", "b" and "c" and
// one stands alone. Each goes through visible() by itself, inside its quotes.
std::string quoted_list(const std::vector<std::string>& hosts) {
  std::string out;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) out += i + 1 == hosts.size() ? " and " : ", ";
    out += '"';
    out += visible(hosts[i]);
    out += '"';
  }
  return out;
}

}  // namespace

// Picks the one host a command is for, or leaves `host` unset when the typed name fits several
// stored servers equally well.
ResolvedHost resolve_host_name(device::Platform& p, std::string_view typed) {
  const std::string folded = device::fold_host_name(typed);
  ResolvedHost r;
  std::vector<std::string> stored = p.hosts_alike(folded);
  const auto has = [&](std::string_view h) {
    return std::find(stored.begin(), stored.end(), h) != stored.end();
  };
  // The order of the tests is the rule: the folded spelling wins, then a stored spelling typed
  // exactly, then a sole stored spelling. With DC1 and Dc1 stored, typing DC1 gives DC1, but
  // typing dc1 matches neither and leaves `host` unset.
  if (stored.empty() || has(folded))
    r.host = folded;
  else if (has(typed))
    r.host = std::string(typed);
  else if (stored.size() == 1)
    r.host = stored.front();  // a server stored before names were folded, named in another case
  // Once a host is chosen, `alike` keeps only the others; with none chosen it keeps all the
  // candidates, which the refusal message then lists.
  if (r.host) stored.erase(std::remove(stored.begin(), stored.end(), *r.host), stored.end());
  r.alike = std::move(stored);
  return r;
}

std::string hosts_alike_message(const ResolvedHost& r, std::string_view typed) {
  if (!r.host)
    return "% The servers " + quoted_list(r.alike) + " differ from \"" + visible(typed) +
           "\" only in case or a trailing dot: give the host as one of them is stored\n";
  std::vector<std::string> all = r.alike;
  // `alike` no longer holds the chosen host, so it is put back, first, for the list to name every
  // server concerned.
  all.insert(all.begin(), *r.host);
  return "% Warning: the servers " + quoted_list(all) +
         " differ only in case or a trailing dot; this command is for \"" + visible(*r.host) +
         "\" alone\n";
}

std::vector<std::vector<std::string>> hosts_differing_in_case(
    const std::vector<std::string>& hosts) {
  // The map groups by folded name but sorts its keys; `order` keeps the names as they first appear
  // in `hosts`, so the groups come out in the caller's order.
  std::map<std::string, std::vector<std::string>> by_name;
  std::vector<std::string> order;
  for (const std::string& h : hosts) {
    auto& same = by_name[device::fold_host_name(h)];
    // A group is empty only just after the lookup made it, so each name enters `order` once.
    if (same.empty()) order.push_back(device::fold_host_name(h));
    same.push_back(h);
  }
  std::vector<std::vector<std::string>> out;
  for (const std::string& name : order)
    if (by_name[name].size() > 1) out.push_back(by_name[name]);
  return out;
}

std::string hosts_differing_message(const std::vector<std::string>& hosts) {
  return "% Warning: the servers " + quoted_list(hosts) +
         " differ only in case or a trailing dot: read back, their lines configure one "
         "server\n";
}

}  // namespace ldapsh
