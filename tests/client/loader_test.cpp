// The client's shared object, opened on first use by a program that links no libldap: nothing
// of libldap or GnuTLS is in the process before, and the login runs through it after.
#include "device/client/loader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "device/platform/diag_services.hpp"

namespace {

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

TEST(LoaderTest, LibldapComesWithTheFirstUseOnly) {
  EXPECT_FALSE(mapped("libldap")) << "libldap is loaded before any login";
  EXPECT_FALSE(mapped("libgnutls")) << "GnuTLS is loaded before any login";
  ldapclient::ClientLibrary library(CLIENT_LIBRARY);
  EXPECT_FALSE(library.loaded());
  EXPECT_FALSE(mapped("libldap"));
  const ldapclient::Api* api = library.api();
  ASSERT_NE(api, nullptr) << library.error();
  EXPECT_TRUE(mapped("libldap"));
  EXPECT_EQ(library.api(), api);
}
}  // namespace
