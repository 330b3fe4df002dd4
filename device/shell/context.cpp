// SPDX-License-Identifier: Apache-2.0

#include "device/shell/context.hpp"

#include "frame/constants.hpp"

namespace ldapsh {

namespace {

// Turns a parsed command into the parameter list that the device's context writer lays out in the
// arena. build_context() passes the prefix and then the command's own values through param_of(),
// which sets the library's value kind and fills either the number or the text. Strings and filters
// become the same kind; a keyword without a value carries just its id.
device::ParamFields param_of(const Bound& b) {
  using Value = device::ParamFields::Value;
  device::ParamFields p;
  p.keyword = b.keyword;
  switch (b.value) {
    case Val::None:
      break;
    case Val::Uint:
      p.value_kind = ldapcmd::VALUE_UINT32;
      p.value = Value::Number;
      p.number = b.number;
      break;
    case Val::Host:
      p.value_kind = ldapcmd::VALUE_HOST;
      p.host_kind = b.host == HostKind::IPv4   ? ldapcmd::HOST_IPV4
                    : b.host == HostKind::IPv6 ? ldapcmd::HOST_IPV6
                                               : ldapcmd::HOST_NAME;
      p.value = Value::Text;
      p.text = b.text;
      break;
    case Val::String:
    case Val::Filter:
      p.value_kind = ldapcmd::VALUE_STRING;
      p.value = Value::Text;
      p.text = b.text;
      break;
  }
  return p;
}

}  // namespace

void* build_context(Arena& arena, const Parsed& command, const std::vector<Bound>& prefix,
                    const ContextSettings& settings) {
  std::vector<device::ParamFields> params;
  // An upper bound, since shell words are dropped below: one prefix and three parameters, one of
  // them a shell word, reserve 4 and fill 3.
  params.reserve(prefix.size() + command.params.size());
  for (const Bound& b : prefix) params.push_back(param_of(b));
  // The words of the grammar that are no keyword of the library stay out of the context.
  for (const Bound& b : command.params)
    if (ldapcmd::is_keyword_id(b.keyword)) params.push_back(param_of(b));
  device::ContextFields fields;
  fields.negated = command.negated;
  fields.service_handle = settings.service_handle;
  fields.rx_id = settings.rx_id;
  return device::write_context(arena, fields, params);
}

}  // namespace ldapsh
