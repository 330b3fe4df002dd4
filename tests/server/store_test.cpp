// SPDX-License-Identifier: Apache-2.0
// The device's server table, monitor store, IPv6 normal form and password cipher, as the
// handlers rely on them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/imports.hpp"
#include "servers.hpp"

namespace server_tests {
namespace {

// Checks the platform's store calls directly, with no handler in between. Tests seed through the
// fixture, then pass one record that serves as key on the way in and result on the way out, so ids
// and settings are read back from the same object. Many results are compared byte for byte, which
// also covers fields a test never names. The IPv6 and cipher tests call the exported functions on
// plain buffers instead, and the key file test opens platforms of its own in a temporary folder.
class StoreTest : public ServerFixture {
 protected:
  u32 server_call(u32 op, ServerEntry& e) { return platform().server_config(op, &e, MODE_ALL); }
  u32 monitor_call(u32 op, MonitorSettings& m) {
    return platform().monitor_config(AAA_CLASS_LDAP_MONITOR, op, &m, MODE_ONE);
  }
  // Each record returned is the cursor for the next call, so e must not be reset inside the loop.
  // Any nonzero code ends the walk, so a failure would look like a short list; the exact end code
  // is checked in GetNextWalksInIdOrderFromAZeroRecord.
  std::vector<std::string> hosts_in_order() {
    std::vector<std::string> out;
    ServerEntry e{};
    while (server_call(CMI_OP_GETNEXT, e) == 0) out.emplace_back(e.host.view());
    return out;
  }
};

TEST_F(StoreTest, IdsAreAssignedAndNeverReused) {
  EXPECT_EQ(seed_server("10.0.0.1", ADDR_IPV4).server_id.get(), 1u);
  EXPECT_EQ(seed_server("10.0.0.2", ADDR_IPV4).server_id.get(), 2u);
  ServerEntry b = key_of("10.0.0.2");
  ASSERT_EQ(server_call(CMI_OP_DELETE, b), 0u);
  EXPECT_EQ(seed_server("10.0.0.3", ADDR_IPV4).server_id.get(), 3u);
  EXPECT_EQ(seed_server("10.0.0.2", ADDR_IPV4).server_id.get(), 4u);
  EXPECT_EQ(hosts_in_order(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.2"}));
}

TEST_F(StoreTest, GetByHostByIpv6SpellingAndByIdAlone) {
  const ServerEntry a = seed_server("ldap.example.org", ADDR_NAME);
  ServerEntry v6 = key_of("2001:db8::10");
  v6.addr_kind.set(ADDR_IPV6);
  v6.port.set(99);
  v6 = seed_server(v6);
  struct Case {
    const char* name;
    ServerEntry key;
    u32 rc;
    u32 id;
  };
  // The host stays empty, which leaves the id as the only thing to look up by.
  ServerEntry by_id{};
  by_id.server_id = v6.server_id;
  ServerEntry missing_id{};
  missing_id.server_id.set(77);
  ServerEntry full_key = key_of("ldap.example.org");
  full_key.addr_kind.set(ADDR_NAME);
  const Case cases[] = {
      {"host text", key_of("ldap.example.org"), 0, a.server_id.get()},
      {"the full key", full_key, 0, a.server_id.get()},
      {"IPv6 normal form", key_of("2001:db8::10"), 0, v6.server_id.get()},
      {"IPv6 long form", key_of("2001:0DB8:0000:0000:0000:0000:0000:0010"), 0, v6.server_id.get()},
      {"server id alone", by_id, 0, v6.server_id.get()},
      {"unknown host", key_of("ldap.example.net"), ERR_ENTRY_NOT_FOUND, 0},
      {"names are not case-folded", key_of("LDAP.example.org"), ERR_ENTRY_NOT_FOUND, 0},
      {"unknown id", missing_id, ERR_ENTRY_NOT_FOUND, 0},
      {"all-zero key", ServerEntry{}, ERR_ENTRY_NOT_FOUND, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ServerEntry e = k.key;
    EXPECT_EQ(server_call(CMI_OP_GET, e), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(e.server_id.get(), k.id);
      // The key is overwritten by the stored record: the long IPv6 spelling goes in and
      // 2001:db8::10 comes out, so even that case matches v6 byte for byte.
      EXPECT_EQ(bytes_of(e), bytes_of(k.id == a.server_id.get() ? a : v6));  // the whole record
    } else {
      EXPECT_EQ(bytes_of(e), bytes_of(k.key));  // left as it was
    }
  }
}

TEST_F(StoreTest, SetReplacesKeepingTheStoredId) {
  const ServerEntry a = seed_server("10.0.0.1", ADDR_IPV4);
  ServerEntry change = key_of("10.0.0.1");
  change.server_id.set(55);  // whatever the caller says, the service keeps its id
  change.port.set(42);
  ASSERT_EQ(server_call(CMI_OP_SET, change), 0u);
  EXPECT_EQ(change.server_id.get(), a.server_id.get());
  EXPECT_EQ(stored_server("10.0.0.1").port.get(), 42u);
  EXPECT_EQ(server_count(), 1u);
  // An id alone is enough for a read but not for a write: without a host the record is rejected,
  // even though the id belongs to a stored server.
  ServerEntry no_host{};
  no_host.server_id = a.server_id;
  EXPECT_EQ(server_call(CMI_OP_SET, no_host), device::DEVERR_BAD_RECORD);
}

TEST_F(StoreTest, GetNextWalksInIdOrderFromAZeroRecord) {
  // Added out of alphabetical order, so that a walk by host name would give a different list from
  // a walk by id.
  for (const char* h : {"c.example", "a.example", "b.example"}) seed_server(h, ADDR_NAME);
  EXPECT_EQ(hosts_in_order(), (std::vector<std::string>{"c.example", "a.example", "b.example"}));
  ServerEntry e{};
  // Three calls use up the three entries; the fourth must give the end code itself, not just any
  // failure.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(server_call(CMI_OP_GETNEXT, e), 0u);
  EXPECT_EQ(server_call(CMI_OP_GETNEXT, e), ERR_NO_MORE_ENTRIES);
}

TEST_F(StoreTest, DeleteDropsTheAccountAndTheStatistics) {
  const ServerEntry a = seed_server("10.0.0.1", ADDR_IPV4);
  seed_account(account(a.server_id.get(), 1, "u", "p", "d"));
  ServerStats st{};
  st.server_id = a.server_id;
  // Read before the delete, so that the later not-found answer can only come from the delete.
  ASSERT_EQ(platform().server_stats(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &st, MODE_ONE), 0u)
      << "a new server has its statistics";
  ServerEntry key = key_of("10.0.0.1");
  ASSERT_EQ(server_call(CMI_OP_DELETE, key), 0u);
  EXPECT_EQ(platform().server_stats(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &st, MODE_ONE),
            ERR_ENTRY_NOT_FOUND);
  // Not ERR_MONITOR_NOT_SET, which is the answer for a server that exists without an account; here
  // the server itself is gone.
  EXPECT_EQ(stored_account(a.server_id.get()).first, ERR_ENTRY_NOT_FOUND);
  EXPECT_EQ(server_call(CMI_OP_DELETE, key), ERR_ENTRY_NOT_FOUND);
}

TEST_F(StoreTest, TheServerLimitIsADeviceSettingOf64ByDefault) {
  for (int i = 1; i <= 64; ++i) seed_server("host-" + std::to_string(i), ADDR_NAME);
  ServerEntry extra = key_of("host-65");
  EXPECT_EQ(server_call(CMI_OP_SET, extra), ERR_SERVER_TABLE_FULL);
  // With 64 of 64 entries used, a set on a known host still succeeds, because it replaces an entry
  // and adds none.
  ServerEntry change = key_of("host-64");
  EXPECT_EQ(server_call(CMI_OP_SET, change), 0u);
  // The new limit applies to the next call on the same open platform: the host refused above is
  // now taken as the 65th.
  platform().set_limit(device::kServerLimit, 65);
  EXPECT_EQ(server_call(CMI_OP_SET, extra), 0u);
  EXPECT_EQ(server_count(), 65u);
}

TEST_F(StoreTest, MonitorNotSetLeavesTheIdAndEmptySettings) {
  const ServerEntry a = seed_server("10.0.0.1", ADDR_IPV4);
  MonitorSettings m{};
  // Filled with junk so that any byte the read fails to clear shows up in the comparison below.
  // The id has to be set after this, or the fill would overwrite it.
  std::memset(&m, 'J', sizeof m);
  m.server_id = a.server_id;
  EXPECT_EQ(monitor_call(CMI_OP_GET, m), ERR_MONITOR_NOT_SET);
  EXPECT_EQ(bytes_of(m), bytes_of(account(a.server_id.get(), 0, "", "", "")));
}

TEST_F(StoreTest, MonitorRoundTripAndTheSealedPassword) {
  const ServerEntry a = seed_server("10.0.0.1", ADDR_IPV4);
  MonitorSettings m = account(a.server_id.get(), 7, "user", "", "cn=user");
  const std::string password(32, 'P');  // fills the field: no NUL
  std::memcpy(m.test_password.data(), password.data(), 32);
  seed_account(m);
  EXPECT_EQ(bytes_of(stored_account(a.server_id.get()).second), bytes_of(m));
  const std::string first = snapshot();
  // 'P' is 0x50, so this becomes "50" repeated 32 times; its first 16 digits stand for eight
  // password bytes in a row.
  std::string hex;
  for (char ch : password) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(ch));
    hex += b;
  }
  EXPECT_EQ(first.find(hex.substr(0, 16)), std::string::npos) << "the password is sealed at rest";
  seed_account(m);
  EXPECT_NE(snapshot(), first) << "each write seals with a fresh nonce";
  EXPECT_EQ(bytes_of(stored_account(a.server_id.get()).second), bytes_of(m));

  // No server has id 99, and an account can only be stored for an existing server.
  MonitorSettings other = account(99, 0, "", "", "");
  EXPECT_EQ(platform().monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_SET, &other, MODE_ALL),
            ERR_ENTRY_NOT_FOUND);
  EXPECT_EQ(platform().monitor_config(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &m, MODE_ONE),
            device::DEVERR_BAD_CLASS);
}

TEST_F(StoreTest, Ipv6NormalForm) {
  struct Case {
    std::string in;
    int result;
    std::string out;  // the text afterwards
  };
  // The second case has two zero runs of equal length, and the first is the one shortened. Refused
  // texts, the empty one included, must come back unchanged.
  const Case cases[] = {
      {"2001:DB8:0:0:0:0:0:1", 1, "2001:db8::1"},
      {"2001:0db8:0000:0000:0001:0000:0000:0001", 1, "2001:db8::1:0:0:1"},
      {"0:0:0:0:0:0:0:0", 1, "::"},
      {"::FFFF:192.0.2.1", 1, "::ffff:192.0.2.1"},
      {"2001:db8:0:1:1:1:1:1", 1, "2001:db8:0:1:1:1:1:1"},  // one zero group is not shortened
      {"2001:db8::1::2", 0, "2001:db8::1::2"},
      {"192.0.2.1", 0, "192.0.2.1"},
      {"ldap.example.org", 0, "ldap.example.org"},
      {"", 0, ""},
      {"fe80::1%eth0", 0, "fe80::1%eth0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    // Zero-filled because copy() writes no terminator; the last byte is left out of the copy and
    // stays NUL.
    char text[256] = {};
    k.in.copy(text, sizeof text - 1);
    EXPECT_EQ(aaa_server_normalize_ipv6_addr(text) & 0xFF, k.result);
    EXPECT_EQ(std::string(text), k.out);
  }
}

TEST_F(StoreTest, CipherPair) {
  // The characters from space up to '^' (0x20 to 0x5E), 63 in all.
  const std::string printable = [] {
    std::string s;
    for (int c = 0x20; c <= 0x7E; ++c) s += static_cast<char>(c);
    return s.substr(0, 63);
  }();
  for (const std::string& clear :
       {std::string("a"), std::string("hunter2 with spaces"), printable}) {
    SCOPED_TRACE(clear);
    char* out = nullptr;
    u32 length = 0;
    ASSERT_EQ(vigenere_encrypt_func(clear.c_str(), 0, 0, &out, &length), 0);
    ASSERT_NE(out, nullptr);
    // Copied by the reported length before the buffer is freed; the strlen check below then proves
    // that no NUL sits inside the text.
    const std::string stored(out, length);
    std::free(out);
    EXPECT_EQ(length, clear.size());
    EXPECT_EQ(std::strlen(stored.c_str()), clear.size());
    for (char ch : stored) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << int(ch);
    // A very short text may happen to encrypt to itself, so "a" is left out of this check.
    if (clear.size() > 3) {
      EXPECT_NE(stored, clear);
    }
    out = nullptr;
    length = 0;
    // The length passed in counts the terminating NUL, while the length handed back does not.
    ASSERT_EQ(vigenere_decrypt_func(stored.c_str(), static_cast<u32>(stored.size() + 1), 0, 0, &out,
                                    &length),
              0);
    EXPECT_EQ(std::string(out, length), clear);
    std::free(out);
  }
  for (const char* refused : {"tab\there", "\x80high", ""}) {
    SCOPED_TRACE(refused);
    char* out = nullptr;
    u32 length = 0;
    EXPECT_EQ(vigenere_encrypt_func(refused, 0, 0, &out, &length), -1);
    // A refusal allocates nothing, so there is no buffer to free on this path.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(vigenere_decrypt_func(refused, static_cast<u32>(std::strlen(refused) + 1), 0, 0, &out,
                                    &length),
              -1);
    EXPECT_EQ(out, nullptr);
  }
}

// The key is the device's, not the store's: every store of a folder is under the folder's key
// file, which no store carries.
TEST_F(StoreTest, TheStoresOfAFolderShareItsKeyFile) {
  // A writable array, because mkdtemp replaces the X's in place.
  char folder[] = "/tmp/ldapcmd-servers-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  std::string first;
  {
    // Scoped so that this platform is closed before the same store is opened again below.
    device::Platform p(dir + "/one.db");
    first = p.cipher().encipher("same password").value();
    for (const char* file : {"/one.db", "/ldapcmd.key"}) {
      struct stat st {};
      ASSERT_EQ(stat((dir + file).c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    EXPECT_FALSE(p.store().setting("cipher_key").has_value());
  }
  {
    device::Platform reopened(dir + "/one.db");
    EXPECT_EQ(reopened.cipher().decipher(first).value(), "same password");
    // A new store in the same folder reads text enciphered through the first one, so the key must
    // come from the folder.
    device::Platform another(dir + "/two.db");
    EXPECT_EQ(another.cipher().decipher(first).value(), "same password");
  }
  EXPECT_NE(stored_form("same password"), first);  // a platform of its own key
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace server_tests
