// SPDX-License-Identifier: Apache-2.0
// The device's heading of a statistics send in text: the library's block names no server.
#include "device/platform/schema.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

constexpr std::string_view kHeadingStart = "LDAP server ";
constexpr std::string_view kHeadingEnd = ":\n";

// Whether the send holds a value of a row the device names the server of.
bool about_a_server(const device::Document& doc) {
  bool found = false;
  doc.each([&](const device::PrintView& p) {
    for (const device::Value& v : p.values) {
      if (found) return;
      const device::Element* e = device::find_element(v.tag);
      const device::Row* r = e ? device::find_row(e->row) : nullptr;
      found = r != nullptr && r->fact == device::DeviceFact::ServerOfSend;
    }
  });
  return found;
}

}  // namespace

void render_send_heading(const device::Document& doc, device::OutBuffer& out) {
  if (!doc.server_host() || !about_a_server(doc)) return;
  out.put(kHeadingStart);
  // A stored value: written as the listings' values are.
  device::render_value({ldapcmd::TAG_SERVER_HOST, *doc.server_host()}, out);
  out.put(kHeadingEnd);
}

}  // namespace ldapsh
