// SPDX-License-Identifier: Apache-2.0
// What the network part of one login hands back: the report, and what each server's record
// must learn from it (the traffic, whether it answered, whether it decided). Touches no store
// and needs no libldap: the engine makes it, the record layer commits it.
#pragma once

#include <cstdint>
#include <vector>

#include "device/client/report.hpp"

namespace ldapclient {

// What one connection carried, as the server's statistics count it.
struct Traffic {
  std::uint32_t sent = 0;           // requests issued on a connection that reached the server
  std::uint32_t timed_out = 0;      // of those, no answer within the timeout (a cut handshake)
  std::uint32_t not_processed = 0;  // answers that could not be decoded
  std::uint32_t with_errors = 0;  // results other than success (compare true and false are answers)
};

enum class Contact : std::uint8_t {
  None,      // nothing learnt of the server's state
  Answered,  // it answered: alive
  NoAnswer,  // it did not answer: dead
};

// What one login did to one server.
struct ServerEffect {
  std::uint32_t server_id = 0;
  Traffic traffic;
  Contact contact = Contact::None;
  bool decided = false;  // it gave the definitive answer: a successful transaction
  std::uint64_t at = 0;  // the device moment the attempt ended
  // A login's attempt, which the transaction counters count; a monitoring probe is none.
  bool transaction = true;
};

struct EngineResult {
  LoginReport report;
  std::vector<ServerEffect> effects;  // one per server attempted, in the order of the attempts
};

}  // namespace ldapclient
