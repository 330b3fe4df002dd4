// SPDX-License-Identifier: Apache-2.0

#include "device/pam/options.hpp"

namespace pam_ldapcmd {

namespace {

constexpr std::string_view kStore = "store=";
constexpr std::string_view kGroup = "group=";

struct PasswordWord {
  std::string_view word;
  Password password;
};

constexpr PasswordWord kPasswordWords[] = {
    {"try_first_pass", Password::TryFirst},
    {"use_first_pass", Password::UseFirst},
};

}  // namespace

// Options may come in any order, and a repeated store= or group= replaces the earlier one. The
// first wrong argument ends the parsing.
std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error) {
  Options o;
  bool password_given = false;
  for (int i = 0; i < argc; ++i) {
    // A null argument is read as an empty one, which matches no option and is refused as unknown.
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg.substr(0, kStore.size()) == kStore) {
      o.store = arg.substr(kStore.size());
      if (o.store.empty()) {
        error = "store= needs the path of the store";
        return std::nullopt;
      }
      continue;
    }
    if (arg.substr(0, kGroup.size()) == kGroup) {
      o.group = arg.substr(kGroup.size());
      continue;
    }
    if (arg == "debug") {
      o.debug = true;
      continue;
    }
    const PasswordWord* word = nullptr;
    for (const PasswordWord& w : kPasswordWords)
      if (w.word == arg) word = &w;
    if (word == nullptr) {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
    // The flag is needed because the default, Ask, differs from both words: without it the first
    // word given would be refused. The same word twice is accepted.
    if (password_given && o.password != word->password) {
      error = "use_first_pass and try_first_pass exclude each other";
      return std::nullopt;
    }
    o.password = word->password;
    password_given = true;
  }
  // Checked after the loop, so a missing group and an empty group= get the same error.
  if (o.group.empty()) {
    error = "group=NAME is required: the server group that authenticates the users";
    return std::nullopt;
  }
  return o;
}

}  // namespace pam_ldapcmd
