// SPDX-License-Identifier: Apache-2.0
// The output channel's documents: prints kept in one flat buffer, moved to a private temporary
// file past their size, handed out whole and in order; formats found again by address only
// when the text there is still the same.
#include "device/platform/output.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "frame/constants.hpp"

namespace {

using device::Document;
using device::Print;
using device::PrintView;
using device::TypedValue;
using device::Value;
using namespace ldapcmd;

std::string u32_bytes(u32 v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// Print i of the hand-built listings below: a host line, then a number line, in turn.
Print print_of(std::size_t i) {
  if (i % 2 == 0) return {"    %s:\n", {{TAG_SERVER_HOST, "10.0.0." + std::to_string(i)}}};
  return {"        port: %s    timeout: %s\n",
          {{TAG_SERVER_PORT, u32_bytes(static_cast<u32>(i))}, {TAG_SERVER_TIMEOUT, u32_bytes(5)}}};
}

std::string text_of(std::size_t prints) {
  std::string out;
  for (std::size_t i = 0; i < prints; ++i) {
    if (i % 2 == 0)
      out += "    10.0.0." + std::to_string(i) + ":\n";
    else
      out += "        port: " + std::to_string(i) + "    timeout: 5\n";
  }
  return out;
}

// The descriptors of this process that name a file under /tmp.
std::vector<std::string> temporary_files() {
  std::vector<std::string> out;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strncmp(target, "/tmp/", 5) == 0) out.emplace_back(target);
  }
  return out;
}

TEST(OutputDocument, PrintsComeBackWholeAndInOrderInMemoryAndSpilled) {
  struct Case {
    const char* name;
    std::size_t spill_at;
    std::size_t prints;
    bool spilled;
  } cases[] = {
      {"small, in memory", Document::kSpillAt, 10, false},
      {"empty", Document::kSpillAt, 0, false},
      {"past its size, in a file", 256, 5000, true},
      {"one print per piece", 1, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc(c.spill_at);
    for (std::size_t i = 0; i < c.prints; ++i) doc.add(print_of(i));
    EXPECT_EQ(doc.size(), c.prints);
    EXPECT_EQ(doc.spilled(), c.spilled);
    EXPECT_EQ(device::render_text(doc), text_of(c.prints));
    const std::vector<Print> back = doc.prints();
    ASSERT_EQ(back.size(), c.prints);
    for (std::size_t i = 0; i < c.prints; ++i) {
      const Print want = print_of(i);
      EXPECT_EQ(back[i].format, want.format);
      ASSERT_EQ(back[i].values.size(), want.values.size());
      for (std::size_t v = 0; v < want.values.size(); ++v) {
        EXPECT_EQ(back[i].values[v].tag, want.values[v].tag);
        EXPECT_EQ(back[i].values[v].bytes, want.values[v].bytes);
      }
    }
    // A copy is a document of its own, with the same prints.
    const Document copy = doc;
    EXPECT_EQ(device::render_text(copy), text_of(c.prints));
    doc.clear();
    EXPECT_TRUE(doc.empty());
    EXPECT_FALSE(doc.spilled());
    EXPECT_EQ(device::render_text(copy), text_of(c.prints));
  }
}

// The file a document spills to has no name another process could open.
TEST(OutputDocument, TheSpillFileHasNoName) {
  const std::vector<std::string> before = temporary_files();
  {
    Document doc(64);
    for (std::size_t i = 0; i < 100; ++i) doc.add(print_of(i));
    ASSERT_TRUE(doc.spilled());
    const std::vector<std::string> during = temporary_files();
    ASSERT_EQ(during.size(), before.size() + 1);
    for (const std::string& f : during) {
      if (std::find(before.begin(), before.end(), f) != before.end()) continue;
      EXPECT_NE(f.find("(deleted)"), std::string::npos) << f;  // unnamed or unlinked
      EXPECT_NE(access(f.substr(0, f.find(" (deleted)")).c_str(), F_OK), 0) << f;
    }
  }
  EXPECT_EQ(temporary_files(), before);  // closed with its document
}

// A format is found again by its address only while the text there is the same: a buffer the
// handler writes another format into gets that format.
TEST(OutputDocument, AFormatAtAReusedAddressIsReadAgain) {
  std::array<char, 32> format{};
  Document doc;
  const Value host[] = {{TAG_SERVER_HOST, "h"}};
  std::strcpy(format.data(), "a %s\n");
  doc.add(format.data(), host);
  std::strcpy(format.data(), "b %s\n");
  doc.add(format.data(), host);
  doc.add(format.data(), host);
  doc.add(nullptr, {});  // no format: nothing printed
  EXPECT_EQ(device::render_text(doc), "a h\nb h\nb h\n");
  EXPECT_EQ(doc.size(), 4u);
}

// More distinct formats than a document keeps once still come back, carried inline.
TEST(OutputDocument, ManyDistinctFormatsAllComeBack) {
  Document doc;
  std::string want;
  std::vector<std::string> formats;
  for (int i = 0; i < 600; ++i) formats.push_back("line " + std::to_string(i) + " %s\n");
  const std::string one = u32_bytes(1);
  const Value v[] = {{TAG_SERVER_PORT, one}};
  for (const std::string& f : formats) {
    doc.add(f.c_str(), v);
    want += f.substr(0, f.size() - 3) + "1\n";
  }
  EXPECT_EQ(device::render_text(doc), want);
}

TEST(OutputChannel, ASinkTakesEachSendAndTheChannelKeepsNothing) {
  std::vector<std::string> seen;
  device::OutputChannel channel([&](const Document& d) { seen.push_back(device::render_text(d)); },
                                128);
  for (std::size_t i = 0; i < 50; ++i) channel.append(print_of(i));
  channel.send();
  channel.append(print_of(0));
  channel.send("10.0.0.1");
  channel.append(print_of(0));
  channel.drop();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], text_of(50));
  EXPECT_EQ(seen[1], text_of(1));
  EXPECT_TRUE(channel.pending().empty());
  EXPECT_TRUE(channel.sent().empty());
}

TEST(OutputChannel, WithoutASinkTheSendsAreKeptWithTheirServer) {
  device::OutputChannel channel({}, 64);
  for (std::size_t i = 0; i < 30; ++i) channel.append(print_of(i));
  channel.send("192.0.2.1");
  channel.append(print_of(0));
  channel.send();
  ASSERT_EQ(channel.sent().size(), 2u);
  EXPECT_TRUE(channel.sent()[0].spilled());
  EXPECT_EQ(device::render_text(channel.sent()[0]), text_of(30));
  EXPECT_EQ(channel.sent()[0].server_host(), "192.0.2.1");
  EXPECT_FALSE(channel.sent()[1].server_host());
}

}  // namespace
