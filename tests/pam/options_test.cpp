// SPDX-License-Identifier: Apache-2.0
// The module's arguments and what each outcome of a login means to PAM.
#include "device/pam/options.hpp"

#include <gtest/gtest.h>
#include <security/_pam_types.h>
#include <syslog.h>

#include "device/pam/results.hpp"

namespace pam_test {
namespace {

using pam_ldapcmd::Options;
using pam_ldapcmd::Password;

// Two functions are checked here from tables, with no PAM stack running: parse_options turns the
// arguments of a stack line into options or an error text, and pam_result turns a login report
// into a PAM code and a syslog priority. Each row holds an input and the complete expected answer,
// so a new option, outcome or reason is covered by adding a row.
TEST(ModuleOptions, ArgumentsOfAStackLine) {
  struct Case {
    std::vector<const char*> argv;
    std::string store;
    std::string group;
    Password password;
    bool debug;
  };
  // A repeated group keeps the last value (x, then corp, gives corp), and repeating the same
  // password flag is no conflict. A value runs to the end of its argument, so "a b" keeps its
  // space.
  const Case cases[] = {
      {{"group=corp"}, device::kSystemStore, "corp", Password::Ask, false},
      {{"store=/tmp/s.db", "group=corp"}, "/tmp/s.db", "corp", Password::Ask, false},
      {{"group=corp", "try_first_pass", "debug"},
       device::kSystemStore,
       "corp",
       Password::TryFirst,
       true},
      {{"use_first_pass", "group=a b"}, device::kSystemStore, "a b", Password::UseFirst, false},
      {{"group=x", "group=corp", "use_first_pass", "use_first_pass"},
       device::kSystemStore,
       "corp",
       Password::UseFirst,
       false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o =
        pam_ldapcmd::parse_options(static_cast<int>(c.argv.size()), c.argv.data(), error);
    // The checks below dereference the result, so a failed parse has to end the test here.
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->store, c.store);
    EXPECT_EQ(o->group, c.group);
    EXPECT_EQ(o->password, c.password);
    EXPECT_EQ(o->debug, c.debug);
    EXPECT_EQ(error, "");
  }
}

TEST(ModuleOptions, WrongArgumentsSayWhy) {
  // Names are matched with their case: debug is accepted above, Debug is unknown. An empty group
  // gets the same text as a missing one, and a null argument is reported as an unknown option with
  // an empty name.
  const struct {
    std::vector<const char*> argv;
    const char* error;
  } kCases[] = {
      {{}, "group=NAME is required: the server group that authenticates the users"},
      {{"group="}, "group=NAME is required: the server group that authenticates the users"},
      {{"group=corp", "store="}, "store= needs the path of the store"},
      {{"group=corp", "use_first_pass", "try_first_pass"},
       "use_first_pass and try_first_pass exclude each other"},
      {{"group=corp", "Debug"}, "unknown option Debug"},
      {{"group=corp", "use_authtok"}, "unknown option use_authtok"},
      {{"group=corp", nullptr}, "unknown option "},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(pam_ldapcmd::parse_options(static_cast<int>(c.argv.size()), c.argv.data(), error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ModuleResults, EachOutcomeAndReason) {
  using ldapclient::Outcome;
  using ldapclient::Reason;
  // Only NoSuchUser and EmptyUser become PAM_USER_UNKNOWN. NoSuchUserOrWrongPassword leaves open
  // which of the two it was, so it stays a plain PAM_AUTH_ERR.
  const struct {
    Outcome outcome;
    Reason reason;
    int code;
    int priority;
  } kCases[] = {
      {Outcome::Accepted, Reason::None, PAM_SUCCESS, LOG_INFO},
      {Outcome::Rejected, Reason::WrongPassword, PAM_AUTH_ERR, LOG_NOTICE},
      {Outcome::Rejected, Reason::NoSuchUserOrWrongPassword, PAM_AUTH_ERR, LOG_NOTICE},
      {Outcome::Rejected, Reason::MoreThanOneEntry, PAM_AUTH_ERR, LOG_NOTICE},
      {Outcome::Rejected, Reason::EmptyPassword, PAM_AUTH_ERR, LOG_NOTICE},
      {Outcome::Rejected, Reason::ServerRefused, PAM_AUTH_ERR, LOG_NOTICE},
      {Outcome::Rejected, Reason::NoSuchUser, PAM_USER_UNKNOWN, LOG_NOTICE},
      {Outcome::Rejected, Reason::EmptyUser, PAM_USER_UNKNOWN, LOG_NOTICE},
      {Outcome::NoServer, Reason::None, PAM_AUTHINFO_UNAVAIL, LOG_ERR},
      {Outcome::ConfigError, Reason::None, PAM_AUTHINFO_UNAVAIL, LOG_ERR},
      {Outcome::Error, Reason::None, PAM_AUTHINFO_UNAVAIL, LOG_ERR},
      {Outcome::FeatureOff, Reason::None, PAM_IGNORE, LOG_INFO},
  };
  for (const auto& c : kCases) {
    ldapclient::LoginReport r;
    r.outcome = c.outcome;
    r.reason = c.reason;
    const auto result = pam_ldapcmd::pam_result(r);
    EXPECT_EQ(result.code, c.code) << ldapclient::outcome_line(r);
    EXPECT_EQ(result.priority, c.priority) << ldapclient::outcome_line(r);
  }
}

}  // namespace
}  // namespace pam_test
