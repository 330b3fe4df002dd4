// SPDX-License-Identifier: Apache-2.0
// The device's cipher key: one key file per folder of stores, found the same way by every
// program that opens a store; stores made before keys were the device's keep their passwords;
// a store under another key than its folder's is refused; a key moves only by export and import.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "device/platform/cipher.hpp"
#include "device/platform/services.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "records/records.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace ldapcmd;
namespace fs = std::filesystem;

constexpr char kBind[] = "bind pass 1";
constexpr char kTest[] = "test pass 2";

using Folder = testing_support::TempFolder;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A server with a bind password in its stored form under `cipher`.
u32 add_server(device::Platform& p, const device::Cipher& cipher, const std::string& host) {
  ServerEntry e{};
  e.host.assign(host);
  e.addr_kind.set(ADDR_NAME);
  e.rootdn.assign("cn=bind");
  e.password.assign(*cipher.encipher(kBind));
  EXPECT_EQ(p.server_config(CMI_OP_SET, &e, MODE_ALL), 0u);
  return e.server_id.get();
}

// What the platform reads back: the clear bind password and the clear test password.
std::pair<std::string, std::string> clear_passwords(device::Platform& p, u32 id) {
  ServerEntry e{};
  e.server_id.set(id);
  EXPECT_EQ(p.server_config(CMI_OP_GET, &e, MODE_ALL), 0u);
  MonitorSettings m{};
  m.server_id.set(id);
  EXPECT_EQ(p.monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_GET, &m, MODE_ONE), 0u);
  return {p.cipher().decipher(e.password.view()).value_or("<none>"),
          std::string(m.test_password.view())};
}

void set_test_password(device::Platform& p, u32 id) {
  MonitorSettings m{};
  m.server_id.set(id);
  m.test_password.assign(kTest);
  ASSERT_EQ(p.monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_SET, &m, MODE_ALL), 0u);
}

// A store as the device made it before keys were the device's: its own key among its settings,
// its bind and test passwords under that key, and no key file beside it.
u32 make_store_of_its_own_key(const Folder& dir, const std::string& name,
                              const device::CipherKey& own) {
  const device::Cipher cipher(own);
  u32 id = 0;
  {
    device::Platform p(dir / name);
    id = add_server(p, cipher, "ldap.example.com");
    std::string test(32, '\0');
    std::memcpy(test.data(), kTest, sizeof kTest - 1);
    const std::string sealed = cipher.seal(test);
    MonitorSettings body{};
    body.server_id.set(id);
    device::Statement q(p.store(), "INSERT INTO monitors(server_id, body, secret) VALUES(?, ?, ?)");
    q.bind(1, id).bind_blob(2, &body, sizeof body).bind_blob(3, sealed.data(), sealed.size());
    q.step_or_throw();
    p.store().set_setting("cipher_key",
                          std::string_view(reinterpret_cast<const char*>(own.data()), own.size()));
    p.store().exec("DELETE FROM settings WHERE name = 'key_fingerprint'");
  }
  fs::remove(dir / "ldapcmd.key");
  return id;
}

TEST(DeviceKey, AKeyFileIsMadeOnceAndSharedByTheFolder) {
  const Folder dir;
  std::string fingerprint;
  {
    device::Platform first(dir / "a.db");
    fingerprint = first.key_fingerprint();
    EXPECT_EQ(first.key_path(), dir / "ldapcmd.key");
  }
  const std::string key = read_file(dir / "ldapcmd.key");
  EXPECT_EQ(key.size(), 77u);  // "ldapcmd key " and 64 hex digits, one line
  EXPECT_EQ(key.rfind("ldapcmd key ", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat((dir / "ldapcmd.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  device::Platform second(dir / "b.db");
  EXPECT_EQ(second.key_fingerprint(), fingerprint);
  EXPECT_EQ(read_file(dir / "ldapcmd.key"), key);  // found, not made again
  // The fingerprint names the key without telling it.
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(key.find(fingerprint), std::string::npos);
  // A store in memory takes the key of a file it is told of.
  device::Platform in_memory(device::Location(device::Location::kInMemory, dir / "ldapcmd.key"));
  EXPECT_EQ(in_memory.key_fingerprint(), fingerprint);
}

// Both cases of a store made before: the first one's key becomes the folder's; one with another
// key has its stored forms re-enciphered under the folder's key. Either way it keeps its
// passwords and no key of its own.
TEST(DeviceKey, AStoreWithItsOwnKeyKeepsItsPasswords) {
  const Folder dir;
  const device::CipherKey own = device::random_key();
  const u32 first = make_store_of_its_own_key(dir, "first.db", own);
  const device::CipherKey other = device::random_key();
  const u32 second = make_store_of_its_own_key(dir, "second.db", other);
  {
    device::Platform p(dir / "first.db");  // no key file yet: its key becomes the folder's
    EXPECT_EQ(p.key_fingerprint(), device::Cipher(own).fingerprint());
    EXPECT_EQ(clear_passwords(p, first), std::make_pair(std::string(kBind), std::string(kTest)));
    EXPECT_FALSE(p.store().setting("cipher_key").has_value());
    EXPECT_EQ(p.store().setting("key_fingerprint"), p.key_fingerprint());
    ASSERT_EQ(p.notices().size(), 1u);
    EXPECT_EQ(p.notices()[0], "the cipher key of " + dir / "first.db" + " is now the key file " +
                                  dir / "ldapcmd.key");
  }
  {
    device::Platform p(dir / "second.db");  // another key than the folder's: re-enciphered
    EXPECT_EQ(p.key_fingerprint(), device::Cipher(own).fingerprint());
    EXPECT_EQ(clear_passwords(p, second), std::make_pair(std::string(kBind), std::string(kTest)));
    EXPECT_FALSE(p.store().setting("cipher_key").has_value());
    ASSERT_EQ(p.notices().size(), 1u);
    EXPECT_EQ(p.notices()[0], "the 2 stored passwords of " + dir / "second.db" +
                                  " are now under the key " + p.key_fingerprint() + " of " +
                                  dir / "ldapcmd.key");
  }
  device::Platform again(dir / "second.db");  // done once
  EXPECT_TRUE(again.notices().empty());
  EXPECT_EQ(clear_passwords(again, second), std::make_pair(std::string(kBind), std::string(kTest)));
}

TEST(DeviceKey, AStoreUnderAnotherKeyThanItsFolderIsRefusedAndLeftAsItWas) {
  const Folder one, two;
  {
    device::Platform p(one / "store.db");
    set_test_password(p, add_server(p, p.cipher(), "ldap.example.com"));
  }
  std::string fingerprint;
  {
    device::Platform p(two / "store.db");  // the other folder's key
    fingerprint = p.key_fingerprint();
  }
  fs::copy_file(one / "store.db", two / "moved.db");
  const std::string before = read_file(two / "moved.db");
  const std::string under = device::Platform(one / "store.db").key_fingerprint();
  try {
    device::Platform p(two / "moved.db");
    ADD_FAILURE() << "opened under the wrong key";
  } catch (const device::StoreError& e) {
    EXPECT_EQ(std::string(e.what()),
              "store: " + two / "moved.db" + " holds passwords stored under the key " + under +
                  ", not under the key " + fingerprint + " of " + two / "ldapcmd.key" +
                  ": import that key (ldapsh key import FILE) or name "
                  "its file (--key)");
  }
  EXPECT_EQ(read_file(two / "moved.db"), before);
  // Named, the key it was made under opens it.
  device::Platform p(device::Location(two / "moved.db", one / "ldapcmd.key"));
  EXPECT_EQ(p.key_fingerprint(), under);
  // And a store whose key file is gone is not given a new key under its passwords.
  fs::remove(one / "ldapcmd.key");
  EXPECT_THROW(device::Platform(one / "store.db"), device::StoreError);
  EXPECT_FALSE(fs::exists(one / "ldapcmd.key"));
}

TEST(DeviceKey, ExportAndImportMoveTheKeyAndReencipherTheStore) {
  const Folder one, two;
  std::string exported_fingerprint;
  {
    device::Platform p(one / "store.db");
    exported_fingerprint = p.key_fingerprint();
    p.export_key(one / "exported.key");
    EXPECT_THROW(p.export_key(one / "exported.key"), device::StoreError);  // never overwritten
  }
  struct stat st {};
  ASSERT_EQ(stat((one / "exported.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(one / "exported.key"), read_file(one / "ldapcmd.key"));

  u32 id = 0, other_id = 0;
  std::string replaced;
  {
    device::Platform other(two / "other.db");  // another store of the folder, under its key
    other_id = add_server(other, other.cipher(), "ldap2.example.com");
  }
  {
    device::Platform p(two / "store.db");
    id = add_server(p, p.cipher(), "ldap.example.com");
    set_test_password(p, id);
    replaced = p.key_fingerprint();
    EXPECT_NE(p.key_fingerprint(), exported_fingerprint);
    EXPECT_EQ(p.import_key(one / "exported.key"), 2u);  // the bind and the test password
    EXPECT_EQ(p.key_fingerprint(), exported_fingerprint);
    EXPECT_EQ(clear_passwords(p, id), std::make_pair(std::string(kBind), std::string(kTest)));
    EXPECT_EQ(p.import_key(one / "exported.key"), 0u);  // the key in use already
  }
  EXPECT_EQ(read_file(two / "ldapcmd.key"), read_file(one / "exported.key"));
  ASSERT_EQ(stat((two / "ldapcmd.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(two / ""))  // no temporary file left
    EXPECT_EQ(entry.path().filename().string().find(".new."), std::string::npos);
  device::Platform reopened(two / "store.db");
  EXPECT_EQ(reopened.key_fingerprint(), exported_fingerprint);
  EXPECT_EQ(clear_passwords(reopened, id), std::make_pair(std::string(kBind), std::string(kTest)));
  // The replaced key is kept beside the key file, and the folder's other store moves to the new
  // key when it is opened next: its password is not lost.
  const std::string kept = two / ("ldapcmd." + replaced + ".key");
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    device::Platform other(two / "other.db");
    EXPECT_EQ(other.key_fingerprint(), exported_fingerprint);
    ServerEntry e{};
    e.server_id.set(other_id);
    ASSERT_EQ(other.server_config(CMI_OP_GET, &e, MODE_ALL), 0u);
    EXPECT_EQ(other.cipher().decipher(e.password.view()), kBind);
    ASSERT_EQ(other.notices().size(), 1u);
    EXPECT_EQ(other.notices()[0], "the 1 stored passwords of " + two / "other.db" +
                                      " were under the replaced key " + replaced + " (" + kept +
                                      "): they are now under the key " + exported_fingerprint +
                                      " of " + two / "ldapcmd.key");
  }

  // What is not a key is refused, and changes nothing.
  write_file(one / "no.key", "ldapcmd key 0123\n");
  EXPECT_THROW(reopened.import_key(one / "no.key"), device::StoreError);
  EXPECT_EQ(reopened.key_fingerprint(), exported_fingerprint);
}

TEST(DeviceKey, TheFingerprintIsAKeyedValue) {
  const device::CipherKey key = device::random_key();
  device::CipherKey near = key;
  near[31] ^= 1;
  EXPECT_EQ(device::Cipher(key).fingerprint(), device::Cipher(key).fingerprint());
  EXPECT_NE(device::Cipher(key).fingerprint(), device::Cipher(near).fingerprint());
  EXPECT_EQ(device::Cipher(key).fingerprint().find_first_not_of("0123456789abcdef"),
            std::string::npos);
}

}  // namespace
