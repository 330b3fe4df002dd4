// SPDX-License-Identifier: Apache-2.0
// The command table: every command of the shell, as data.
#include "device/shell/grammar.hpp"
#include "frame/constants.hpp"

namespace ldapsh {
namespace {

using namespace ldapcmd;

// The keyword comes last and defaults to 0, because the fixed words in most commands carry no id;
// keywords_in_range() skips 0. Where a word alone selects a setting, as in `mode`, its id is the
// third argument here, whereas flag() takes the id second.
constexpr Elem word(std::string_view w, std::string_view help, u32 keyword = 0) {
  return {.kind = ElemKind::Word, .word = w, .keyword = keyword, .value = Val::None, .help = help};
}
// For numbers, lo and hi bound the value: 1 and 60 for a timeout. For texts the table puts a
// length in hi, such as kRootDnMax. The placeholder shares the field that holds a word's spelling,
// and nothing here ties "<1-60>" to the bounds, so a change of range means changing both.
constexpr Elem arg(std::string_view placeholder, Val v, u32 keyword, u32 lo, u32 hi,
                   std::string_view help) {
  return {.kind = ElemKind::Arg,
          .word = placeholder,
          .keyword = keyword,
          .value = v,
          .lo = lo,
          .hi = hi,
          .help = help};
}
// Val::None is what separates a flag from opt(): the option is complete once its word is read, and
// no token after it is taken as its value.
constexpr Elem flag(std::string_view w, u32 keyword, std::string_view help) {
  return {.kind = ElemKind::Opt, .word = w, .keyword = keyword, .value = Val::None, .help = help};
}
// An option has two help texts because it can take two tokens: `help` describes the option word
// and `value_help` the value that follows it.
constexpr Elem opt(std::string_view w, u32 keyword, Val v, u32 lo, u32 hi, std::string_view help,
                   std::string_view value_help) {
  return {.kind = ElemKind::Opt,
          .word = w,
          .keyword = keyword,
          .value = v,
          .lo = lo,
          .hi = hi,
          .help = help,
          .value_help = value_help};
}
// The negated form passes `n` when the value is left out.
constexpr Elem no_default(Elem e, u32 n) {
  // The wrappers from here down take an Elem by value, set their own fields and return the copy,
  // so they nest freely and work at compile time. A literal 0 selects this overload, since int to
  // u32 is a standard conversion and beats the user-defined one to string_view.
  e.no_has_default = true;
  e.no_number = n;
  return e;
}
constexpr Elem no_default(Elem e, std::string_view text) {
  // The text is kept as a view, so it has to outlive the table; the string literals passed here
  // do. `no authentication compare password-attribute` without a value thus yields "userPassword".
  e.no_has_default = true;
  e.no_text = text;
  return e;
}
// Used for a trailing argument that a line may end without, such as the host of `show ldap-server
// statistics`.
constexpr Elem optional(Elem e) {
  e.optional = true;
  return e;
}
// Marks the value, not the option word: the walk notes the token index of password values in
// secret_tokens, so that masking can find them. A new option that takes a password needs this
// wrapper even when the value is in its stored form.
constexpr Elem secret(Elem e) {
  e.secret = true;
  return e;
}
// The index is the position in the command's whole element array, counted from 0 with words and
// arguments included, not the position among the options. It must name an option, which
// keywords_in_range() checks.
constexpr Elem after(Elem e, std::uint8_t index) {
  e.requires_opt = index;
  return e;
}
// Options to be kept apart carry the same group number. The two password forms of a server are
// both in group 1, so that a line gives one or the other.
constexpr Elem exclusive(Elem e, std::uint8_t group) {
  e.exclusive = group;
  return e;
}
// Gives the negated form an id of its own, for a setting whose `no` acts on another field than its
// positive form. keywords_in_range() holds this second id to the same limits as the first.
constexpr Elem negated_as(Elem e, u32 keyword) {
  e.no_keyword = keyword;
  return e;
}

// Longest texts the records hold with their terminating NUL.
constexpr u32 kHostMax = 255;
// The limits count characters without the NUL: 127 characters take 128 bytes.
constexpr u32 kRootDnMax = 127;
// Bounds the clear and the stored form of a server's password, and also the stored form of the
// test user's, although that user's clear password is limited by kTestTextMax.
constexpr u32 kPasswordMax = 63;
// Help texts spell such limits out as digits ("at most 31 characters"), so a change here has to be
// repeated in the strings of the table.
constexpr u32 kTestTextMax = 31;
constexpr u32 kTestDnMax = 127;
// Shared by search-map names and group names, both where they are created and where a group refers
// to a map.
constexpr u32 kNameMax = 255;
constexpr u32 kVrfMax = 32;
constexpr u32 kAppendMax = 63;
constexpr u32 kBaseDnMax = 127;
constexpr u32 kAttributeMax = 63;
constexpr u32 kFilterMax = 127;

// Shared because several commands begin with the same word; one constant keeps its help the same
// whichever command supplies it.
constexpr std::string_view kServerHelp = "Configure or show LDAP servers";
constexpr std::string_view kShowHelp = "Show configuration and state";

// ---- top level --------------------------------------------------------------------------------

constexpr Elem kFeature[] = {
    word("feature", "Enable a feature of the device"),
    word("ldap", "The LDAP client"),
};
// Here 0 is a value the user may type as well as the one `no` restores, so `ldap-server deadtime
// 0` and `no ldap-server deadtime` hand over the same number.
constexpr Elem kDeadtime[] = {
    word("ldap-server", kServerHelp),
    word("deadtime", "Time a server that does not answer is left out"),
    no_default(arg("<0-60>", Val::Uint, KW_DEADTIME, 0, 60, "Minutes (0: never left out)"), 0),
};
// `ldap-server timeout 30` gives KW_TIMEOUT with 30; `no ldap-server timeout` gives the same id
// with 5. The 5 is also written in this command's help in kCommands, so the two have to change
// together.
constexpr Elem kTimeout[] = {
    word("ldap-server", kServerHelp),
    word("timeout", "Default time to wait for a server"),
    no_default(arg("<1-60>", Val::Uint, KW_TIMEOUT, 1, 60, "Seconds"), 5),
};
// The same handler serves deadtime, timeout and port, so the keyword id on the argument is what
// tells it which global setting is meant.
constexpr Elem kPort[] = {
    word("ldap-server", kServerHelp),
    word("port", "Default TCP port of the servers"),
    no_default(arg("<1-65535>", Val::Uint, KW_PORT, 1, 65535, "Port number"), 389),
};
// Counted from 0, rootDN is element 5, which is the 5 that both password forms pass to after().
// Inserting or moving an element ahead of rootDN means updating that number: with one more option
// before it, 5 would name `timeout`, still an option, and the compile-time check would pass. The
// host itself has no default, so a negated line must still name it. A negated timeout gives 0
// here, not the global 5.
constexpr Elem kHost[] = {
    word("ldap-server", kServerHelp),
    word("host", "Configure one LDAP server"),
    arg("<host>", Val::Host, KW_HOST, 0, kHostMax, "IPv4 address, IPv6 address or host name"),
    no_default(opt("port", KW_PORT, Val::Uint, 1, 65535, "TCP port of this server", "Port number"),
               389),
    no_default(
        opt("timeout", KW_TIMEOUT, Val::Uint, 1, 60, "Time to wait for this server", "Seconds"), 0),
    no_default(opt("rootDN", KW_ROOTDN, Val::String, 0, kRootDnMax, "DN to bind with",
                   "Distinguished name, at most 127 characters"),
               ""),
    after(exclusive(no_default(secret(opt("password", KW_PASSWORD, Val::String, 0, kPasswordMax,
                                          "Password of the bind DN",
                                          "Password in clear, at most 63 characters")),
                               ""),
                    1),
          5),
    after(
        exclusive(no_default(secret(opt("encrypted-password", KW_ENCRYPTED_PASSWORD, Val::String, 0,
                                        kPasswordMax, "Password of the bind DN in its stored form",
                                        "Stored (enciphered) password")),
                             ""),
                  1),
        5),
    flag("enable-ssl", KW_ENABLE_SSL, "Use SSL with this server"),
};
// The fixed word `test` after the host separates this command from kHost: both match up to the
// host, and the next token decides. Unlike there, the passwords are not tied to another option by
// after(), so they can be given without `username`. The upper limit of idle-time, 1440 minutes, is
// one day.
constexpr Elem kHostTest[] = {
    word("ldap-server", kServerHelp),
    word("host", "Configure one LDAP server"),
    arg("<host>", Val::Host, KW_HOST, 0, kHostMax, "IPv4 address, IPv6 address or host name"),
    word("test", "Account with which the server is monitored"),
    no_default(opt("username", KW_TEST_USER, Val::String, 0, kTestTextMax, "Test user name",
                   "User name, at most 31 characters"),
               ""),
    exclusive(no_default(secret(opt("password", KW_TEST_PASSWORD, Val::String, 0, kTestTextMax,
                                    "Password of the test user",
                                    "Password in clear, at most 31 characters")),
                         ""),
              1),
    // Negated, the stored form only empties the password: nothing of the value is needed.
    exclusive(negated_as(no_default(secret(opt("encrypted-password", KW_ENCRYPTED_PASSWORD,
                                               Val::String, 0, kPasswordMax,
                                               "Password of the test user in its stored form",
                                               "Stored (enciphered) password")),
                                    ""),
                         KW_TEST_PASSWORD),
              1),
    no_default(opt("dn", KW_TEST_DN, Val::String, 0, kTestDnMax, "DN of the test user",
                   "Distinguished name, at most 127 characters"),
               ""),
    no_default(opt("idle-time", KW_IDLE_TIME, Val::Uint, 0, 1440,
                   "Idle time after which the server is tested", "Minutes (0: never)"),
               0),
};
// The name has no default for the negated form, so `no ldap search-map` is incomplete until a name
// follows; otherwise it would not be clear which map to remove.
constexpr Elem kSearchMap[] = {
    word("ldap", "LDAP client settings"),
    word("search-map", "Configure a search map (enters its sub-mode)"),
    arg("<name>", Val::String, KW_MAP_NAME, 0, kNameMax, "Search-map name"),
};
// Four fixed words precede the name, and none carries an id; the name alone reaches the handler,
// under KW_GROUP_NAME.
constexpr Elem kGroup[] = {
    word("aaa", "Authentication, authorization and accounting"),
    word("group", "Server groups"),
    word("server", "Server groups"),
    word("ldap", "An LDAP server group (enters its sub-mode)"),
    arg("<name>", Val::String, KW_GROUP_NAME, 0, kNameMax, "Group name"),
};
// This command is also the start of kShowGroups and kShowStats. After `show ldap-server` the walk
// holds a cursor for each of them: the line may end there, or `groups` or `statistics` picks one
// of the longer commands.
constexpr Elem kShowServers[] = {
    word("show", kShowHelp),
    word("ldap-server", "The LDAP servers and global settings"),
};
constexpr Elem kShowGroups[] = {
    word("show", kShowHelp),
    word("ldap-server", "The LDAP servers and global settings"),
    word("groups", "The LDAP server groups"),
};
constexpr Elem kShowMaps[] = {
    word("show", kShowHelp),
    word("ldap-search-map", "The LDAP search maps"),
};
// With no host the line is complete after `statistics` and covers every server; with one, the host
// arrives as KW_HOST.
constexpr Elem kShowStats[] = {
    word("show", kShowHelp),
    word("ldap-server", "The LDAP servers and global settings"),
    word("statistics", "Monitoring state and request counters"),
    optional(arg("<host>", Val::Host, KW_HOST, 0, kHostMax, "One server (default: every server)")),
};
// The host is not wrapped in optional() as it is in kShowStats, so a reset has to name one server.
constexpr Elem kClearStats[] = {
    word("clear", "Reset counters"),
    word("ldap-server", "LDAP servers"),
    word("statistics", "Monitoring state and request counters"),
    arg("<host>", Val::Host, KW_HOST, 0, kHostMax, "The server"),
};
constexpr Elem kShowTech[] = {
    word("show", kShowHelp),
    word("tech-support", "Everything support needs"),
    word("ldap", "The LDAP client's part"),
};
// `detail` is a flag, so the line is complete with or without it.
constexpr Elem kMemstats[] = {
    word("show", kShowHelp),
    word("ldap", "The LDAP client"),
    word("internal", "Internal state"),
    word("mem-stats", "Memory statistics"),
    flag("detail", KW_DETAIL, "Every figure"),
};
// This flag carries a shell constant instead of a KW_ id, as its command runs through
// Action::ShowRunning and not through a handler.
constexpr Elem kShowRunning[] = {
    word("show", kShowHelp),
    word("running-config", "The configuration in use"),
    word("ldap", "The LDAP client's part"),
    flag("all", kShellAll, "Settings at their defaults too"),
};
constexpr Elem kShowStartup[] = {
    word("show", kShowHelp),
    word("startup-config", "The configuration saved for the next start"),
    word("ldap", "The LDAP client's part"),
};
// Both configurations are fixed words in this order, so the table accepts copying from running to
// startup and not the reverse.
constexpr Elem kCopy[] = {
    word("copy", "Copy a configuration"),
    word("running-config", "The configuration in use"),
    word("startup-config", "The configuration saved for the next start"),
};
constexpr Elem kShowAuthn[] = {
    word("show", kShowHelp),
    word("aaa", "Authentication, authorization and accounting"),
    word("authentication", "The methods used for authentication"),
};
constexpr Elem kShowAuthz[] = {
    word("show", kShowHelp),
    word("aaa", "Authentication, authorization and accounting"),
    word("authorization", "The methods used for authorization"),
};
// Shares its first five words with kEventErrors; only the last one, `msgs` or `errors`, decides
// between the two commands.
constexpr Elem kEventMsgs[] = {
    word("show", kShowHelp),
    word("system", "The system"),
    word("internal", "Internal state"),
    word("ldap", "The LDAP client"),
    word("event-history", "Recent events"),
    word("msgs", "The LDAP commands run"),
};
constexpr Elem kEventErrors[] = {
    word("show", kShowHelp),
    word("system", "The system"),
    word("internal", "Internal state"),
    word("ldap", "The LDAP client"),
    word("event-history", "Recent events"),
    word("errors", "The errors printed"),
};
constexpr Elem kExitTop[] = {word("exit", "Leave the shell")};

// ---- search-map sub-mode ------------------------------------------------------------------------

#define LDAPSH_BLOCK(name, w, keyword, help)                                                   \
  constexpr Elem name[] = {                                                                    \
      word(w, help, keyword),                                                                  \
      opt("attribute-name", KW_MAP_ATTRIBUTE, Val::String, 0, kAttributeMax, "Attribute name", \
          "Name, at most 63 characters"),                                                      \
      opt("search-filter", KW_MAP_FILTER, Val::Filter, 0, kFilterMax, "Search filter",         \
          "Filter, at most 127 characters ($userid and $contextid stand for the user)"),       \
      opt("base-DN", KW_MAP_BASEDN, Val::String, 0, kBaseDnMax, "Base DN of the search",       \
          "Distinguished name, at most 127 characters"),                                       \
  };
// Each block becomes an array of four elements: its own word with its own id, then the same three
// options with the same ids. The handler can therefore tell which block the texts belong to only
// by the id on the word. The options have no default for the negated form. A further block needs
// an invocation here and a Mode::SearchMap row in kCommands.
LDAPSH_BLOCK(kUserProfile, "user-profile", KW_MAP_USER_PROFILE, "Search for the user's profile")
LDAPSH_BLOCK(kTrustedCert, "trustedCert", KW_MAP_TRUSTED_CERT, "Search for trusted certificates")
LDAPSH_BLOCK(kCrl, "CRLLookup", KW_MAP_CRL, "Search for certificate revocation lists")
LDAPSH_BLOCK(kSwitchBind, "user-switch-bind", KW_MAP_USER_SWITCH_BIND,
             "Search for the user's switch bind")
LDAPSH_BLOCK(kCertDn, "user-certdn-match", KW_MAP_CERTDN_MATCH,
             "Search matching the certificate's DN")
LDAPSH_BLOCK(kPubkey, "user-pubkey-match", KW_MAP_PUBKEY_MATCH,
             "Search matching the user's public key")
#undef LDAPSH_BLOCK

constexpr Elem kExitSub[] = {word("exit", "Leave the sub-mode")};

// ---- group sub-mode
// ------------------------------------------------------------------------------

constexpr Elem kMember[] = {
    word("server", "Add a configured server to the group"),
    arg("<host>", Val::String, KW_GROUP_SERVER, 0, kHostMax, "The host as configured"),
};
// All Group-mode settings go to one handler, config_ldap_server_group, and each supplies a
// different keyword id. Reusing an id for a new setting in this mode would leave the handler
// unable to tell the two apart.
constexpr Elem kVrf[] = {
    word("use-vrf", "VRF through which the servers are reached"),
    no_default(
        arg("<name>", Val::String, KW_USE_VRF, 0, kVrfMax, "VRF name, at most 32 characters"), ""),
};
// The accepted range starts at 1 while the negated form hands over 0, so in a group 0 is reached
// through `no deadtime` and not by typing it. The global command accepts 0 directly.
constexpr Elem kGroupDeadtime[] = {
    word("deadtime", "Time a server of the group that does not answer is left out"),
    no_default(arg("<1-60>", Val::Uint, KW_DEADTIME, 1, 60, "Minutes"), 0),
};
// Nothing is typed after `mode`, so the id sits on the word itself; being given is the whole
// setting.
constexpr Elem kMode[] = {word("mode", "Switch the group's mode flag on", KW_GROUP_MODE)};
// Five commands of this mode start with `authentication`, and the walk follows them together until
// a later word separates them. The id sits on `bind-first`, not on the shared first word, so it
// identifies the command even when the option is left out.
constexpr Elem kBindFirst[] = {
    word("authentication", "How users are authenticated"),
    word("bind-first", "Bind first, then search", KW_BIND_FIRST),
    no_default(
        opt("append-with-baseDN", KW_APPEND_WITH_BASEDN, Val::String, 0, kAppendMax,
            "Text appended to the bind name with the base DN", "Text, at most 63 characters"),
        ""),
};
constexpr Elem kCompare[] = {
    word("authentication", "How users are authenticated"),
    word("compare", "Compare the password instead of binding", KW_COMPARE),
    no_default(opt("password-attribute", KW_PASSWORD_ATTRIBUTE, Val::String, 0, 0,
                   "Attribute compared with the password", "Attribute name, at most 63 characters"),
               "userPassword"),
};
// The three mechanisms are separate commands, not values of one argument, so completion can offer
// each name with its own help, and each has its own id.
constexpr Elem kMechPlain[] = {
    word("authentication", "How users are authenticated"),
    word("mechanism", "Authentication mechanism"),
    word("plain", "Plain bind", KW_MECH_PLAIN),
};
constexpr Elem kMechKerb5[] = {
    word("authentication", "How users are authenticated"),
    word("mechanism", "Authentication mechanism"),
    word("gssapi-kerb5", "GSSAPI with Kerberos 5", KW_MECH_GSSAPI_KERB5),
};
constexpr Elem kMechMd5[] = {
    word("authentication", "How users are authenticated"),
    word("mechanism", "Authentication mechanism"),
    word("gssapi-md5-digest", "GSSAPI with MD5 digest", KW_MECH_GSSAPI_MD5_DIGEST),
};
constexpr Elem kValidation[] = {
    word("enable", "Switch a check on"),
    word("user-server-group", "Check the user's server group", KW_GROUP_VALIDATION),
};
constexpr Elem kCertDnMatch[] = {
    word("enable", "Switch a check on"),
    word("Cert-DN-match", "Match the certificate's DN", KW_CERTDN_MATCH),
};
// In this mode `ldap-search-map` starts a setting, while at top level it follows `show`. The two
// never compete, because a walk follows only the commands of the mode it is given.
constexpr Elem kGroupMap[] = {
    word("ldap-search-map", "Search map the group uses"),
    no_default(arg("<name>", Val::String, KW_GROUP_SEARCH_MAP, 0, kNameMax, "Search-map name"), ""),
};
constexpr Elem kNoMap[] = {
    word("no-search-map", "Use no search map", KW_NO_SEARCH_MAP),
};

// The pipes a command's output may be sent through, as a bit mask. kText is for output that is
// only text.
constexpr std::uint8_t kText = kInclude;
// Adds kStructured to what kText allows. The listings of servers, groups, maps and statistics have
// it; the configuration, event and tech-support output stays with kText.
constexpr std::uint8_t kTyped = kInclude | kStructured;

// A row ties an element array to a mode and to what runs it: mode, elements, action, handler name,
// two flags, pipe mask and help. An array without a row here is unknown to the shell. EnterMap and
// EnterGroup rows name a handler too, since they create the object as well as change the mode.
// kExitSub appears twice because each sub-mode needs its own row.
constexpr CommandDef kCommands[] = {
    {Mode::Top, kFeature, Action::Handler, "config_ldap_enable_fm", true, false, kNoPipe,
     "Switch the LDAP client on; `no feature ldap` switches it off"},
    {Mode::Top, kDeadtime, Action::Handler, "config_ldap_global", true, true, kNoPipe,
     "Global deadtime; `no` restores 0"},
    {Mode::Top, kTimeout, Action::Handler, "config_ldap_global", true, true, kNoPipe,
     "Global timeout; `no` restores 5"},
    {Mode::Top, kPort, Action::Handler, "config_ldap_global", true, true, kNoPipe,
     "Global port; `no` restores 389"},
    {Mode::Top, kHost, Action::Handler, "config_ldap_server", true, true, kNoPipe,
     "Create or change a server; `no` with the host alone removes it, with options resets them"},
    {Mode::Top, kHostTest, Action::Handler, "config_aaa_server_monitor_params", true, true, kNoPipe,
     "Set the server's monitoring account; `no` resets the options given"},
    {Mode::Top, kSearchMap, Action::EnterMap, "config_ldap_search_map", true, true, kNoPipe,
     "Create a search map and enter its sub-mode; `no` removes it"},
    {Mode::Top, kGroup, Action::EnterGroup, "config_ldap_server_group", true, true, kNoPipe,
     "Create a server group and enter its sub-mode; `no` removes it"},
    {Mode::Top, kShowServers, Action::Handler, "security_show_ldap", false, true, kTyped,
     "List the global settings and the servers"},
    {Mode::Top, kShowGroups, Action::Handler, "show_ldap_servergroup", false, true, kTyped,
     "List the server groups"},
    {Mode::Top, kShowMaps, Action::Handler, "security_show_ldap_searchmap", false, true, kTyped,
     "List the search maps"},
    {Mode::Top, kShowStats, Action::Handler, "show_ldap_statistics", false, true, kTyped,
     "Show the statistics of one server or of every server"},
    {Mode::Top, kClearStats, Action::Handler, "clear_ldap_statistics", false, true, kNoPipe,
     "Reset one server's statistics"},
    {Mode::Top, kShowTech, Action::Handler, "show_tech_ldap", false, false, kText,
     "Run the six commands of the tech-support collection"},
    {Mode::Top, kMemstats, Action::Handler, "ldap_show_memstats", false, false, kText,
     "Dump memory statistics"},
    {Mode::Top, kShowRunning, Action::ShowRunning, "", false, false, kText,
     "The LDAP configuration as the commands that recreate it"},
    {Mode::Top, kShowStartup, Action::ShowStartup, "", false, false, kText,
     "The LDAP configuration saved by `copy running-config startup-config`"},
    {Mode::Top, kCopy, Action::CopyRunStart, "", false, false, kNoPipe,
     "Save the running configuration as the startup configuration"},
    {Mode::Top, kShowAuthn, Action::ShowAaaAuthentication, "", false, false, kText,
     "The methods the device uses for authentication"},
    {Mode::Top, kShowAuthz, Action::ShowAaaAuthorization, "", false, false, kText,
     "The methods the device uses for authorization"},
    {Mode::Top, kEventMsgs, Action::EventMsgs, "", false, false, kText,
     "The recent LDAP commands, newest last, secrets masked"},
    {Mode::Top, kEventErrors, Action::EventErrors, "", false, false, kText,
     "The recent errors, newest last"},
    {Mode::Top, kExitTop, Action::Exit, "", false, false, kNoPipe, "Leave the shell"},

    {Mode::SearchMap, kUserProfile, Action::Handler, "config_ldap_search_map", true, true, kNoPipe,
     "Switch the user-profile block on with its texts; `no` switches it off"},
    {Mode::SearchMap, kTrustedCert, Action::Handler, "config_ldap_search_map", true, true, kNoPipe,
     "The trusted-certificate block"},
    {Mode::SearchMap, kCrl, Action::Handler, "config_ldap_search_map", true, true, kNoPipe,
     "The CRL block"},
    {Mode::SearchMap, kSwitchBind, Action::Handler, "config_ldap_search_map", true, true, kNoPipe,
     "The user-switch-bind block"},
    {Mode::SearchMap, kCertDn, Action::Handler, "config_ldap_search_map", true, true, kNoPipe,
     "The CertDN-match block"},
    {Mode::SearchMap, kPubkey, Action::Handler, "config_ldap_search_map", true, true, kNoPipe,
     "The public-key-match block"},
    {Mode::SearchMap, kExitSub, Action::Exit, "", false, false, kNoPipe, "Leave the sub-mode"},

    {Mode::Group, kMember, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Add a member server; `no` removes it"},
    {Mode::Group, kVrf, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "VRF of the group; `no` empties it"},
    {Mode::Group, kGroupDeadtime, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Deadtime of the group; `no` restores 0"},
    {Mode::Group, kMode, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Mode flag of the group"},
    {Mode::Group, kBindFirst, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Bind first, optionally appending a text with the base DN"},
    {Mode::Group, kCompare, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Compare passwords; `no` with the attribute restores \"userPassword\""},
    {Mode::Group, kMechPlain, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Plain mechanism; `no` restores the default"},
    {Mode::Group, kMechKerb5, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "GSSAPI Kerberos 5 mechanism; `no` restores the default"},
    {Mode::Group, kMechMd5, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "GSSAPI MD5-digest mechanism; `no` restores the default"},
    {Mode::Group, kValidation, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Group validation"},
    {Mode::Group, kCertDnMatch, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "CertDN match"},
    {Mode::Group, kGroupMap, Action::Handler, "config_ldap_server_group", true, true, kNoPipe,
     "Search map of the group; `no` clears it"},
    {Mode::Group, kNoMap, Action::Handler, "config_ldap_server_group", false, true, kNoPipe,
     "Clear the group's search map"},
    {Mode::Group, kExitSub, Action::Exit, "", false, false, kNoPipe, "Leave the sub-mode"},
};

// Keyword ids the table hands to handlers stay within the grammar's range (160 and 161 unused).
constexpr bool keywords_in_range() {
  // Runs at compile time over all rows, so a bad id or reference stops the build instead of
  // reaching a handler.
  for (const CommandDef& c : kCommands)
    for (const Elem& e : c.elems) {
      // Both ids are tested, since a negated line may hand over no_keyword in place of keyword.
      for (const u32 k : {e.keyword, e.no_keyword}) {
        // 0 means the element has no id, and ids from 1000 up lie outside the handlers' numbering,
        // so neither is held to the range.
        if (k == 0 || k >= 1000) continue;
        // For example 150 and 189 pass, while 149, 160 and 190 fail.
        if (k < 150 || k > 189 || k == 160 || k == 161) return false;
      }
      // The size is compared first so that the index is valid when the element is read; reading
      // past the span would not be a constant expression. In kHost, 5 is below the size of 9 and
      // names rootDN, an option. A reference to 2, the host argument, would be refused.
      if (e.kind == ElemKind::Opt && e.requires_opt != kNoReq &&
          (e.requires_opt >= c.elems.size() || c.elems[e.requires_opt].kind != ElemKind::Opt))
        return false;
    }
  return true;
}
// One message covers both causes, so a failure here calls for checking the arguments of after() as
// well as the ids.
static_assert(keywords_in_range(), "a keyword id outside 150..189, or a bad option reference");

// Options end a command: nothing but options after the first.
constexpr bool options_last() {
  // With this order held, a command splits at its first option: words and arguments before that
  // index are taken in place, and everything from it on is an option. The walk's first_opt() can
  // then describe the split with one number.
  for (const CommandDef& c : kCommands) {
    // Reset for each command, so the options of one row do not affect the next.
    bool in_options = false;
    for (const Elem& e : c.elems) {
      // An option sets the state and nothing clears it within the row: word, option, option
      // passes, while word, option, word returns false at the third element.
      if (e.kind == ElemKind::Opt)
        in_options = true;
      else if (in_options)
        return false;
    }
    // The walk's Cursor keeps `used` in a 64-bit integer, so one bit per element reaches index 63
    // at most. A longer command would need a wider type there before this limit is raised.
    if (c.elems.size() > 64) return false;
  }
  return true;
}
static_assert(options_last(), "a word or value after the options of a command");

}  // namespace

// The span refers to the constant table itself, which has static storage, so callers may keep it
// and pointers to its rows, as Cursor does with `def`, for as long as the program runs.
std::span<const CommandDef> commands() { return kCommands; }

// The views refer to string literals and stay valid. The switch has no default, so a compiler that
// warns about unhandled enumerators can point out a mode added without a prompt.
std::string_view mode_prompt(Mode m) {
  switch (m) {
    case Mode::SearchMap:
      return "config-ldap-search-map";
    case Mode::Group:
      return "config-ldap";
    // Top leaves the switch and shares the final return, which also gives the function a result
    // for a value outside the named modes.
    case Mode::Top:
      break;
  }
  return "";
}

}  // namespace ldapsh
