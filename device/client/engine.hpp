// SPDX-License-Identifier: Apache-2.0
// The network part of one login: the plan's members tried in slot order, each over its own
// connection, until one gives a definitive answer. Touches no store: what the servers' records
// must learn comes back as effects, which the record layer commits afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "device/client/clock.hpp"
#include "device/client/connection.hpp"
#include "device/client/plan.hpp"
#include "device/client/report.hpp"

namespace ldapclient {

enum class Contact : std::uint8_t {
  None,      // nothing learnt of the server's state
  Answered,  // it answered: alive
  NoAnswer,  // it did not answer: dead
};

// What one login did to one server.
struct ServerEffect {
  u32 server_id = 0;
  Traffic traffic;
  Contact contact = Contact::None;
  bool decided = false;  // it gave the definitive answer: a successful transaction
  u64 at = 0;            // the device moment the attempt ended
  // A login's attempt, which the transaction counters count; a monitoring probe is none.
  bool transaction = true;
};

struct EngineResult {
  LoginReport report;
  std::vector<ServerEffect> effects;  // one per server attempted, in the order of the attempts
};

EngineResult run_login(const Plan& plan, std::string_view user, std::string_view password,
                       const Clock& clock);

}  // namespace ldapclient
