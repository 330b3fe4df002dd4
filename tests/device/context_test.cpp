// SPDX-License-Identifier: Apache-2.0
// The device's context writer as a host reads its contexts: by the public header's offsets,
// through 32-bit address words, in an arena whose marks nest.
#include "device/platform/context.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/platform/output.hpp"
#include "ldapcmd/ldapcmd.h"

namespace {

using device::Arena;
using device::ContextFields;
using device::ParamFields;
using Value = ParamFields::Value;

// The bytes are copied out because `at` may lead to an unaligned address, where reading through a
// cast pointer would be undefined.
std::uint32_t word_at(const void* base, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, static_cast<const char*>(base) + at, sizeof v);
  return v;
}

// The word is widened with zero bits, so this finds the data only if the arena lies in the low 4
// GB of the address space. A word of 0 becomes a null pointer.
const char* address(std::uint32_t word) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word));
}

// Parameter i (0-based) of a context, as a host finds it.
const char* param(const void* context, unsigned i) {
  return address(word_at(context, LDAPCMD_CTX_PARAMS + 4 * i));
}

TEST(ContextWriter, LaysOutEveryWordAndParameterWhereAHostReadsIt) {
  // The second argument shifts what is laid out off its natural alignment, which the two modulo
  // checks further down rely on.
  Arena arena(1 << 16, 3);
  ContextFields fields;
  // Each field gets a value of its own, so a word written at another field's offset shows up as a
  // mismatch.
  fields.negated = true;
  fields.exec_token = 0xABCD;
  fields.skip_flag = 9;
  fields.skip_byte = 2;
  fields.service_handle = 42;
  fields.rx_id = 77;
  fields.supervisor_state = 3;
  const std::string text("2001:db8::1");
  // The rows cover text, a number and no value. The last one declares VALUE_UINT32 but carries
  // text, to show that the writer stores the value by its `Value` form and passes the declared
  // kind through unchanged.
  const ParamFields params[] = {
      {KW_HOST, VALUE_HOST, HOST_IPV6, Value::Text, 0, text},
      {KW_PORT, VALUE_UINT32, 0, Value::Number, 636, {}},
      {KW_IDLE_TIME, 0, 0, Value::None, 0, {}},
      {KW_ROOTDN, VALUE_UINT32, 0, Value::Text, 0, "mismatched on purpose"},
  };
  void* c = device::write_context(arena, fields, params);
  ASSERT_NE(c, nullptr);
  // The count is a single byte, so it is read directly: word_at would take in the three bytes
  // after it.
  EXPECT_EQ(static_cast<const unsigned char*>(c)[LDAPCMD_CTX_PARAM_COUNT], 4u);
  EXPECT_EQ(word_at(c, LDAPCMD_CTX_NEGATED), 1u);
  EXPECT_EQ(word_at(c, LDAPCMD_CTX_EXEC_TOKEN), 0xABCDu);
  EXPECT_EQ(word_at(c, LDAPCMD_CTX_SKIP_FLAG), 9u);
  EXPECT_EQ(static_cast<const unsigned char*>(c)[LDAPCMD_CTX_SKIP_BYTE], 2u);
  EXPECT_EQ(word_at(c, LDAPCMD_CTX_SERVICE_HANDLE), 42u);
  EXPECT_EQ(word_at(c, device::kContextRxId), 77u);
  EXPECT_EQ(word_at(c, LDAPCMD_CTX_SUPERVISOR_STATE), 3u);
  // With four parameters the slots 0 to 3 are used, and the one 16 bytes past the first must read
  // as zero.
  EXPECT_EQ(word_at(c, LDAPCMD_CTX_PARAMS + 4 * 4), 0u);  // no fifth parameter

  const char* host = param(c, 0);
  // Three bytes apart: neither the context nor its first record is aligned.
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(c) % alignof(std::uint32_t), 0u);
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(host) % alignof(std::uint32_t), 0u);
  EXPECT_EQ(word_at(host, LDAPCMD_PARAM_KEYWORD_ID), static_cast<std::uint32_t>(KW_HOST));
  EXPECT_EQ(word_at(host, LDAPCMD_PARAM_VALUE_KIND), static_cast<std::uint32_t>(VALUE_HOST));
  EXPECT_EQ(word_at(host, LDAPCMD_PARAM_HOST_KIND), static_cast<std::uint32_t>(HOST_IPV6));
  EXPECT_STREQ(address(word_at(host, LDAPCMD_PARAM_VALUE)), "2001:db8::1");

  // A number is reached through an address as text is: the record's value word points to a 32-bit
  // word, and that word holds 636.
  EXPECT_EQ(word_at(address(word_at(param(c, 1), LDAPCMD_PARAM_VALUE)), 0), 636u);
  EXPECT_EQ(word_at(param(c, 2), LDAPCMD_PARAM_VALUE), 0u) << "no value, no address";
  EXPECT_EQ(word_at(param(c, 2), LDAPCMD_PARAM_VALUE_KIND), 0u);
  EXPECT_EQ(word_at(param(c, 3), LDAPCMD_PARAM_VALUE_KIND),
            static_cast<std::uint32_t>(VALUE_UINT32));
  EXPECT_STREQ(address(word_at(param(c, 3), LDAPCMD_PARAM_VALUE)), "mismatched on purpose");
}

TEST(ContextWriter, RefusesMoreThan64ParametersAndAFullArena) {
  Arena arena(1 << 16);
  const ParamFields flag{KW_IDLE_TIME, 0, 0, Value::None, 0, {}};
  // The limit itself is accepted, and one parameter more is refused. Flags carry no value, so the
  // arena's size plays no part in the refusal.
  const std::vector<ParamFields> most(LDAPCMD_MAX_PARAMS, flag);
  EXPECT_NE(device::write_context(arena, {}, most), nullptr);
  const std::vector<ParamFields> too_many(LDAPCMD_MAX_PARAMS + 1, flag);
  const std::size_t before = arena.mark();
  EXPECT_EQ(device::write_context(arena, {}, too_many), nullptr);
  EXPECT_EQ(arena.mark(), before) << "nothing laid out for a refused context";

  // Beyond the context and one record there are 4 bytes left: enough for a 32-bit number, too few
  // for 64 characters of text.
  Arena small(LDAPCMD_CTX_SIZE + LDAPCMD_PARAM_SIZE + 4);
  const std::string long_text(64, 'x');
  const ParamFields text[] = {{KW_ROOTDN, VALUE_STRING, 0, Value::Text, 0, long_text}};
  EXPECT_EQ(device::write_context(small, {}, text), nullptr);
  const ParamFields number[] = {{KW_PORT, VALUE_UINT32, 0, Value::Number, 1, {}}};
  // The reset gives the number the whole arena, whatever the refused text had taken before it
  // failed.
  small.reset();
  EXPECT_NE(device::write_context(small, {}, number), nullptr) << "what fits is laid out";
}

TEST(ContextWriter, AnInnerCommandLeavesTheOuterContextIntact) {
  Arena arena(1 << 16);
  const ParamFields outer_params[] = {{KW_ROOTDN, VALUE_STRING, 0, Value::Text, 0, "outer"}};
  void* outer = device::write_context(arena, {}, outer_params);
  ASSERT_NE(outer, nullptr);
  // The mark is taken after the outer context is complete, so releasing to it gives back the inner
  // one and nothing before it.
  const std::size_t mark = arena.mark();
  const ParamFields inner_params[] = {{KW_ROOTDN, VALUE_STRING, 0, Value::Text, 0, "inner"}};
  ASSERT_NE(device::write_context(arena, {}, inner_params), nullptr);
  arena.release(mark);
  // This context is laid out where the inner one was. Had the release gone back too far, it would
  // overwrite the outer context, and the text read at the end would no longer be "outer".
  const ParamFields next_params[] = {{KW_ROOTDN, VALUE_STRING, 0, Value::Text, 0, "next!"}};
  ASSERT_NE(device::write_context(arena, {}, next_params), nullptr);
  EXPECT_STREQ(address(word_at(param(outer, 0), LDAPCMD_PARAM_VALUE)), "outer");
}

// A command's records and values are wiped as the arena takes them back: its password does not
// stay in memory after it, to reach a core file or another reader.
TEST(ContextWriter, WhatIsReleasedIsWiped) {
  Arena arena(1 << 16);
  const ParamFields outer_params[] = {{KW_ROOTDN, VALUE_STRING, 0, Value::Text, 0, "outer"}};
  // An outer context comes first so that the release is a partial one, back to a mark in the
  // middle of the arena and not to its start.
  ASSERT_NE(device::write_context(arena, {}, outer_params), nullptr);
  const std::size_t mark = arena.mark();
  const std::string secret = "Secret-Bind-Pw-9";
  const ParamFields params[] = {{KW_PASSWORD, VALUE_STRING, 0, Value::Text, 0, secret}};
  void* c = device::write_context(arena, {}, params);
  ASSERT_NE(c, nullptr);
  // The value's address must be fetched before the release, as the record that leads to it is
  // wiped too.
  const char* value = address(word_at(param(c, 0), LDAPCMD_PARAM_VALUE));
  ASSERT_STREQ(value, secret.c_str());
  const auto* from = static_cast<const unsigned char*>(c);
  // The distance between the marks is all that the second context took: the context itself, its
  // one record and the password's text. It has to be computed before the release moves the mark
  // back.
  const std::size_t length = arena.mark() - mark;
  arena.release(mark);
  // The arena still owns this memory after the release, so its bytes can be read. The assertion
  // stops at the first byte that was kept.
  for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(from[i], 0) << "byte " << i << " kept";
  // The length is passed so that all 16 bytes of the password's place are compared. Read as a C
  // string, it would look empty as soon as its first byte was zero.
  EXPECT_EQ(std::string(value, secret.size()), std::string(secret.size(), '\0'));
}

}  // namespace
