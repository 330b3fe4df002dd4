// SPDX-License-Identifier: Apache-2.0
// One login in a process of its own: ldapclient_login_helper STORE GROUP USER PASSWORD [NOW].
// Prints the report's lines, verbose, and exits with the login's exit status (2 on misuse).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/client/login.hpp"
#include "test_device.hpp"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s STORE GROUP USER PASSWORD [NOW]\n", argv[0]);
    return 2;
  }
  ldapclient::RealClock real;
  ldapclient_test::FakeClock fixed;
  if (argc == 6) fixed.set(std::strtoull(argv[5], nullptr, 10));
  const ldapclient::Clock& clock = argc == 6 ? static_cast<const ldapclient::Clock&>(fixed) : real;
  device::Platform platform{device::Location(argv[1])};
  const auto report = ldapclient::login(platform, {argv[2], argv[3], argv[4]}, clock);
  for (const std::string& line : ldapclient::report_lines(report, true))
    std::printf("%s\n", line.c_str());
  return ldapclient::exit_status(report);
}
