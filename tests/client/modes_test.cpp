// SPDX-License-Identifier: Apache-2.0
// Logins in every mode against a real slapd: search and bind, bind first, compare; what the
// user sees (outcome, reason, the deciding server, the profile) and the server's statistics
// after every login, field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_test.hpp"
#include "network.hpp"

namespace ldapclient_test {
namespace {

using ldapclient::Outcome;
using ldapclient::Reason;

using namespace std::string_literals;

// One login and its result. The counts are what this login adds, not totals, so rows can be added
// or moved without changing the others. The names are std::string because some hold a NUL.
struct LoginCase {
  const char* name;
  std::string user;
  std::string password;
  Outcome outcome;
  Reason reason;
  std::vector<std::string> profile;
  u32 sent;         // requests this login sent
  u32 with_errors;  // results other than success it got
};

// Runs the cases one after the other against one server; after each, the server's record is
// the one before plus what the case did. The first answer makes a never-judged server alive.
void run_cases(TestDevice& dev, const std::string& group, const std::string& host,
               const std::vector<LoginCase>& cases) {
  // The expected record is carried from row to row. For the six rows of the search and bind test,
  // sent grows 3, 6, 9, 12, 14, 16, with_errors ends at 2 and successful at 6.
  Stats want = dev.stats(host);
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = dev.login(group, c.user, c.password);
    EXPECT_EQ(r.outcome, c.outcome) << ldapclient::outcome_line(r);
    EXPECT_EQ(r.reason, c.reason) << ldapclient::outcome_line(r);
    // A login that sent nothing was decided by the client alone, so the report must name no server
    // and the record must not move.
    const bool decided = c.sent > 0;
    EXPECT_EQ(r.server, decided ? host : "");
    // The profile is compared only for an accepted login; what a rejected row lists there has no
    // effect.
    if (c.outcome == Outcome::Accepted) {
      EXPECT_EQ(r.profile, c.profile);
    }
    EXPECT_TRUE(r.recorded) << r.record_error;
    // State 2 is alive. Only the first decided row makes the change; after it since and previous
    // stay as they are, because the state no longer changes.
    if (decided && want.state != 2) {
      want.previous = kT0 - want.since;
      want.state = 2;
      want.since = kT0;
    }
    want.sent += c.sent;
    want.with_errors += c.with_errors;
    // A rejection counts as successful too: the field says that the server settled the login, not
    // that the user got in.
    want.successful += decided ? 1 : 0;
    // The whole record is compared, so a counter that no row speaks of, such as timed_out, must
    // not have moved either.
    EXPECT_EQ(dev.stats(host), want);
  }
}

// Gives each test a fresh slapd, already known to the device with the root DN and its password.
// Maps and groups are left to the tests, since they choose the mode.
class ModesTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // A skip or a fatal failure in the base set-up only returns from that function, so it has to
    // be asked for here before a server is started.
    if (IsSkipped() || HasFatalFailure()) return;
    slapd_ = std::make_unique<Slapd>();
    dev.add_server(
        ServerSpec(slapd_->address(), slapd_->port()).binding_as(kRootDn, kRootPassword));
  }
  std::unique_ptr<Slapd> slapd_;
};

// The device's bind and the search only find the entry; the user's bind decides. With no entry or
// with two there is no DN to bind as, so the login ends after 2 requests. The twin row gives a
// valid password to show that neither of the two entries is picked.
TEST_F(ModesTest, SearchAndBindDecidesByTheUsersOwnBind) {
  dev.add_map(MapSpec("all", kSuffix, "(uid=$userid)", "description"));
  dev.add_group(GroupSpec("corp", {slapd_->address()}, "all"));
  // Bind as the root DN, search, bind as the user: 3 requests; a failed user bind is 1 error.
  run_cases(dev, "corp", slapd_->address(),
            {
                {"accepted",
                 "alice",
                 kAlice.password,
                 Outcome::Accepted,
                 Reason::None,
                 {"network-admin"},
                 3,
                 0},
                {"every value of the profile attribute",
                 "bob",
                 kBob.password,
                 Outcome::Accepted,
                 Reason::None,
                 {"operator", "auditor"},
                 3,
                 0},
                {"wrong password",
                 "alice",
                 "not-alice-pw",
                 Outcome::Rejected,
                 Reason::WrongPassword,
                 {},
                 3,
                 1},
                {"another user's password",
                 "alice",
                 kBob.password,
                 Outcome::Rejected,
                 Reason::WrongPassword,
                 {},
                 3,
                 1},
                {"no such user", "mallory", "x", Outcome::Rejected, Reason::NoSuchUser, {}, 2, 0},
                {"two entries",
                 "twin",
                 kTwin.password,
                 Outcome::Rejected,
                 Reason::MoreThanOneEntry,
                 {},
                 2,
                 0},
            });
}

// Most rows give alice's real password, so if a name were read as filter syntax and found her
// entry, the login would be accepted and the row would fail.
TEST_F(ModesTest, HostileUserNamesNeitherMatchAnotherEntryNorBreakTheFilter) {
  dev.add_map(MapSpec("all", kSuffix, "(uid=$userid)", "description"));
  dev.add_group(GroupSpec("corp", {slapd_->address()}, "all"));
  // A hostile name must cost 2 requests and no error: the search ran with a well-formed filter and
  // found nothing. For "ali*" the filter is (uid=ali\2A), which asks for a user whose name really
  // ends in a star. The two accepted rows show that escaping still lets such names find their own
  // entries.
  run_cases(dev, "corp", slapd_->address(),
            {
                {"a lone star matches nobody",
                 "*",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUser,
                 {},
                 2,
                 0},
                {"a star after a name",
                 "ali*",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUser,
                 {},
                 2,
                 0},
                {"a filter put in the name",
                 "alice)(uid=*",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUser,
                 {},
                 2,
                 0},
                {"an or put in the name",
                 "*)(|(uid=*",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUser,
                 {},
                 2,
                 0},
                {"a NUL after the name",
                 "alice\0"s,
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUser,
                 {},
                 2,
                 0},
                {"a NUL inside the name",
                 "ali\0ce"s,
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUser,
                 {},
                 2,
                 0},
                {"the specials are the name itself",
                 kStarUser.uid,
                 kStarUser.password,
                 Outcome::Accepted,
                 Reason::None,
                 {},
                 3,
                 0},
                {"bytes above 0x7F",
                 kUtf8User.uid,
                 kUtf8User.password,
                 Outcome::Accepted,
                 Reason::None,
                 {},
                 3,
                 0},
                {"a $userid in the name is not put in again",
                 "$userid",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUser,
                 {},
                 2,
                 0},
            });
}

// A simple bind with a DN and an empty password is an unauthenticated bind in LDAP, which a server
// may answer with success. Sent on, it could let anybody in as alice, so the client has to refuse
// before it connects.
TEST_F(ModesTest, EmptyPasswordOrUserIsRefusedBeforeAnyRequest) {
  dev.add_map(people_map());
  dev.add_group(GroupSpec("corp", {slapd_->address()}, "people"));
  // With 0 requests in both rows the record must stay exactly as it was, even its state: a server
  // that was not asked is not found alive.
  run_cases(dev, "corp", slapd_->address(),
            {
                {"empty password", "alice", "", Outcome::Rejected, Reason::EmptyPassword, {}, 0, 0},
                {"empty user", "", kAlice.password, Outcome::Rejected, Reason::EmptyUser, {}, 0, 0},
            });
  // The line says "rejected" without "by server", as no server took part.
  EXPECT_EQ(ldapclient::outcome_line(dev.login("corp", "alice", "")), "rejected: empty password");
}

// Without a root DN the device's bind falls away and the search comes first, so an accepted login
// takes 2 requests where the fixture's server takes 3.
TEST_F(ModesTest, AnonymousSearchWhenTheServerHasNoRootDn) {
  // A server of its own, because the one from the set-up is registered with a root DN. That one is
  // not in the group and so is not asked.
  auto other = std::make_unique<Slapd>();
  dev.add_server(ServerSpec(other->address(), other->port()));
  dev.add_map(people_map());
  dev.add_group(GroupSpec("anon", {other->address()}, "people"));
  run_cases(
      dev, "anon", other->address(),
      {
          {"accepted",
           "alice",
           kAlice.password,
           Outcome::Accepted,
           Reason::None,
           {"network-admin"},
           2,
           0},
          {"wrong password", "alice", "x", Outcome::Rejected, Reason::WrongPassword, {}, 2, 1},
      });
}

// The DN is put together without a search: the append filter without its parentheses, then the
// map's base, as in uid=alice,ou=people,dc=example,dc=com. The name is escaped for a DN here and
// for a filter in the search that follows.
TEST_F(ModesTest, BindFirstBindsAsTheDnMadeFromTheAppendFilter) {
  dev.add_map(people_map());
  // The server has a root DN, but this mode does not bind with it, which the count of 2 shows.
  dev.add_group(GroupSpec("first", {slapd_->address()}, "people").binding_first("(uid=$userid)"));
  // The user's bind, then the search as the user: 2 requests; a failed bind ends it after 1.
  run_cases(dev, "first", slapd_->address(),
            {
                {"accepted",
                 "alice",
                 kAlice.password,
                 Outcome::Accepted,
                 Reason::None,
                 {"network-admin"},
                 2,
                 0},
                {"wrong password",
                 "alice",
                 "x",
                 Outcome::Rejected,
                 Reason::NoSuchUserOrWrongPassword,
                 {},
                 1,
                 1},
                {"no such user",
                 "mallory",
                 "x",
                 Outcome::Rejected,
                 Reason::NoSuchUserOrWrongPassword,
                 {},
                 1,
                 1},
                {"comma and plus escaped in the DN",
                 kCommaUser.uid,
                 kCommaUser.password,
                 Outcome::Accepted,
                 Reason::None,
                 {},
                 2,
                 0},
                {"a leading # escaped",
                 kHashUser.uid,
                 kHashUser.password,
                 Outcome::Accepted,
                 Reason::None,
                 {},
                 2,
                 0},
                {"filter specials in a DN",
                 kStarUser.uid,
                 kStarUser.password,
                 Outcome::Accepted,
                 Reason::None,
                 {},
                 2,
                 0},
                {"bytes above 0x7F",
                 kUtf8User.uid,
                 kUtf8User.password,
                 Outcome::Accepted,
                 Reason::None,
                 {},
                 2,
                 0},
                {"a second RDN value put in the name",
                 "alice+cn=alice",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUserOrWrongPassword,
                 {},
                 1,
                 1},
                {"a DN put in the name",
                 "alice,ou=people,dc=example,dc=com",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUserOrWrongPassword,
                 {},
                 1,
                 1},
            });
}

// With no append filter given, carol binds as cn=carol,ou=people,dc=example,dc=com. The alice row
// has the right password and still fails, because her entry is named by uid and no DN with
// cn=alice exists.
TEST_F(ModesTest, BindFirstWithTheDefaultAppendFilterBindsAsCn) {
  dev.add_map(people_map());
  dev.add_group(GroupSpec("first", {slapd_->address()}, "people").binding_first());
  run_cases(dev, "first", slapd_->address(),
            {
                {"cn=carol", "carol", kCarol.password, Outcome::Accepted, Reason::None, {}, 2, 0},
                {"alice is uid=alice, not cn=alice",
                 "alice",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::NoSuchUserOrWrongPassword,
                 {},
                 1,
                 1},
            });
}

// The password is checked by a compare on the found entry, and the user never binds. Two groups
// share one server and differ in the attribute compared: userPassword by default, carLicense in
// the second.
TEST_F(ModesTest, CompareDecidesByTheComparedAttribute) {
  dev.add_map(people_map());
  dev.add_group(GroupSpec("cmp", {slapd_->address()}, "people").comparing());
  dev.add_group(GroupSpec("car", {slapd_->address()}, "people").comparing("carLicense"));
  // Bind as the root DN, search, compare: 3 requests; compare true and false are answers.
  run_cases(dev, "cmp", slapd_->address(),
            {
                {"compare true",
                 "alice",
                 kAlice.password,
                 Outcome::Accepted,
                 Reason::None,
                 {"network-admin"},
                 3,
                 0},
                {"compare false", "alice", "x", Outcome::Rejected, Reason::WrongPassword, {}, 3, 0},
                {"no such user", "mallory", "x", Outcome::Rejected, Reason::NoSuchUser, {}, 2, 0},
            });
  // The second run starts from the record the first one left, with 8 requests and the state
  // already alive. An entry without the attribute cannot be compared: the server returns an error,
  // which is reported as a refusal and not as a wrong password.
  run_cases(dev, "car", slapd_->address(),
            {
                {"another attribute",
                 "bob",
                 "bob-car-pw",
                 Outcome::Accepted,
                 Reason::None,
                 {"operator", "auditor"},
                 3,
                 0},
                {"its value is not the password",
                 "bob",
                 kBob.password,
                 Outcome::Rejected,
                 Reason::WrongPassword,
                 {},
                 3,
                 0},
                {"an entry without it",
                 "alice",
                 kAlice.password,
                 Outcome::Rejected,
                 Reason::ServerRefused,
                 {},
                 3,
                 1},
            });
}

// Each mode's report is compared line by line, in order, with the measured times shown as T. A
// change to the wording of a step has to be made here as well.
TEST_F(ModesTest, VerboseNamesEveryStep) {
  Slapd& s = *slapd_;
  SilentServer silent;
  dev.add_server(ServerSpec(silent.address(), silent.port()).binding_as(kRootDn, kRootPassword));
  dev.add_map(people_map());
  // The silent server is listed first, so the report shows a member that times out and then the
  // one that decides. The two other groups leave it out, so no later login waits for it.
  dev.add_group(GroupSpec("corp", {silent.address(), s.address()}, "people"));
  dev.add_group(GroupSpec("cmp", {s.address()}, "people").comparing());
  dev.add_group(GroupSpec("first", {s.address()}, "people").binding_first("(uid=$userid)"));
  const std::string a = "server " + s.address() + ": ";
  const std::string b = "server " + silent.address() + ": ";
  const std::string alice = "uid=alice,ou=people,dc=example,dc=com";
  // Seven lines of steps and outcome, then the profile: the timeout of the first member ends only
  // its own part, and the second starts again with its own "trying" line.
  EXPECT_EQ(
      verbose_lines(dev.login("corp", "alice", kAlice.password)),
      (std::vector<std::string>{
          b + "trying ldap://" + silent.address() + ":" + std::to_string(silent.port()) +
              " (plain, timeout 1 s)",
          b + "bind as cn=admin,dc=example,dc=com: no answer within 1 s (T ms)",
          a + "trying " + s.url() + " (plain, timeout 1 s)",
          a + "bind as cn=admin,dc=example,dc=com: success (T ms)",
          a + "search ou=people,dc=example,dc=com for (uid=alice): 1 entry: " + alice + " (T ms)",
          a + "bind as " + alice + ": success (T ms)",
          "accepted by server " + s.address(),
          "profile description: network-admin",
      }));
  // The filter is shown as it was sent, with the star as \2A, not as the user typed it. A search
  // without a match is a step with "no entry", and no compare follows.
  EXPECT_EQ(verbose_lines(dev.login("cmp", "ali*", "x")),
            (std::vector<std::string>{
                a + "trying " + s.url() + " (plain, timeout 1 s)",
                a + "bind as cn=admin,dc=example,dc=com: success (T ms)",
                a + "search ou=people,dc=example,dc=com for (uid=ali\\2A): no entry (T ms)",
                "rejected by server " + s.address() + ": no such user",
            }));
  // The step gives the server's result, Compare False (5), while the last line turns it into the
  // reason the user sees.
  EXPECT_EQ(
      verbose_lines(dev.login("cmp", "alice", "x")),
      (std::vector<std::string>{
          a + "trying " + s.url() + " (plain, timeout 1 s)",
          a + "bind as cn=admin,dc=example,dc=com: success (T ms)",
          a + "search ou=people,dc=example,dc=com for (uid=alice): 1 entry: " + alice + " (T ms)",
          a + "compare userPassword of " + alice + ": Compare False (5) (T ms)",
          "rejected by server " + s.address() + ": wrong password",
      }));
  // The DN is shown with its escapes, so "a,b+c" appears as a\,b\+c. The failed bind is the only
  // request, and no search line follows.
  EXPECT_EQ(verbose_lines(dev.login("first", "a,b+c", "x")),
            (std::vector<std::string>{
                a + "trying " + s.url() + " (plain, timeout 1 s)",
                a + "bind as uid=a\\,b\\+c,ou=people,dc=example,dc=com: Invalid credentials (49) "
                    "(T ms)",
                "rejected by server " + s.address() + ": no such user or wrong password",
            }));
}

// Following a referral would let the directory send the device, and the password with it, to a
// server that nobody configured.
TEST_F(ModesTest, ReferralsAreNeverFollowed) {
  // A branch of the directory refers elsewhere, to a server that would answer nothing.
  SilentServer elsewhere;
  DirectoryOptions o;
  // The address of the silent server is written into the directory's data, so that server has to
  // exist before the LDIF is made and slapd is started.
  o.ldif = people_ldif() +
           "\ndn: ou=partner,dc=example,dc=com\nobjectClass: referral\nobjectClass: "
           "extensibleObject\nou: partner\nref: ldap://" +
           elsewhere.address() + ":" + std::to_string(elsewhere.port()) +
           "/ou=partner,dc=example,dc=com\n";
  Slapd s(o);
  dev.add_server(ServerSpec(s.address(), s.port()).binding_as(kRootDn, kRootPassword));
  // Two bases for two ways to meet the referral: the whole suffix, where it lies inside the
  // subtree searched, and the partner branch, where it is the base itself.
  dev.add_map(MapSpec("all", kSuffix, "(uid=$userid)", ""));
  dev.add_map(MapSpec("partner", "ou=partner,dc=example,dc=com", "(uid=$userid)", ""));
  dev.add_group(GroupSpec("all", {s.address()}, "all"));
  dev.add_group(GroupSpec("partner", {s.address()}, "partner"));
  // The subtree search meets the reference and passes it by.
  EXPECT_EQ(ldapclient::outcome_line(dev.login("all", "alice", kAlice.password)),
            "accepted by server " + s.address());
  // ghost is in no local entry, so the only lead left is the reference. It must still end as "no
  // such user", without a look at the other server.
  EXPECT_EQ(ldapclient::outcome_line(dev.login("all", "ghost", "x")),
            "rejected by server " + s.address() + ": no such user");
  // A base that is the referral: the server's answer, not a hop to the other server.
  EXPECT_EQ(ldapclient::outcome_line(dev.login("partner", "alice", kAlice.password)),
            "rejected by server " + s.address() + ": the server refused: search: Referral (10)");
  // Asked after all three logins, with 200 ms for a late connection to show up; one from any of
  // them would fail the test.
  EXPECT_FALSE(elsewhere.wait_for_connection(std::chrono::milliseconds(200)));
}

// Fail-over is for members that give no answer. A refused device bind is one, so the login ends
// there, although the second member would have accepted alice.
TEST_F(ModesTest, AFailedBindOfTheDeviceIsTheServersAnswer) {
  // The first member refuses the device's bind: that is an answer, final; the second is not
  // asked.
  auto second = std::make_unique<Slapd>();
  TestDevice& d = dev;
  d.add_server(ServerSpec(second->address(), second->port()).binding_as(kRootDn, kRootPassword));
  Slapd& first = *slapd_;
  // The same directory with a wrong bind password for the device.
  d.remove_server(first.address());
  d.add_server(ServerSpec(first.address(), first.port()).binding_as(kRootDn, "not-the-secret"));
  d.add_map(people_map());
  // The group's list puts the refusing server first, although the other was added to the device
  // earlier.
  d.add_group(GroupSpec("corp", {first.address(), second->address()}, "people"));
  const Stats second_before = d.stats(second->address());
  const auto r = d.login("corp", "alice", kAlice.password);
  EXPECT_EQ(ldapclient::outcome_line(r), "rejected by server " + first.address() +
                                             ": the server refused: the device's bind: Invalid "
                                             "credentials (49)");
  const Stats s = d.stats(first.address());
  // The refused bind is the only request. It counts as an error result and also as a settled
  // login, and it makes the server alive, not dead.
  EXPECT_EQ(s.sent, 1u);
  EXPECT_EQ(s.with_errors, 1u);
  EXPECT_EQ(s.successful, 1u);
  EXPECT_EQ(s.state, 2u);
  // An unchanged record shows that the second member got no request at all, which the outcome line
  // alone would not tell.
  EXPECT_EQ(d.stats(second->address()), second_before);
}

}  // namespace
}  // namespace ldapclient_test
