// SPDX-License-Identifier: Apache-2.0

#include "device/shell/context.hpp"

#include "frame/constants.hpp"

namespace ldapsh {

namespace {

device::ParamSpec param_of(const Bound& b) {
  using Value = device::ParamSpec::Value;
  device::ParamSpec p;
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
  std::vector<device::ParamSpec> params;
  params.reserve(prefix.size() + command.params.size());
  for (const Bound& b : prefix) params.push_back(param_of(b));
  // The words of the grammar that are no keyword of the library stay out of the context.
  for (const Bound& b : command.params)
    if (ldapcmd::is_keyword_id(b.keyword)) params.push_back(param_of(b));
  device::ContextSpec spec;
  spec.negated = command.negated;
  spec.service_handle = settings.service_handle;
  spec.rx_id = settings.rx_id;
  return device::write_context(arena, spec, params);
}

}  // namespace ldapsh
