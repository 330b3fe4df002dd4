// SPDX-License-Identifier: Apache-2.0
// Replacing the running configuration with a saved one (the startup checkpoint, a file): what
// the saved one makes of an empty configuration is found first, tried inside a savepoint that is
// taken back; then only the commands that differ run, in the transaction of the command that
// replaces, which commits once or leaves the store as it was.
#include <set>
#include <utility>

#include "device/platform/store.hpp"
#include "device/shell/shell.hpp"
#include "device/shell/support/config_difference.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

// What the commands of the trial show and say: passed on only when the trial fails.
class KeptSink : public Sink {
 public:
  void out(std::string_view text) override { out_ += text; }
  void diag(std::string_view text) override { diag_ += text; }
  const std::string& shown() const { return out_; }
  const std::string& said() const { return diag_; }
  void clear() {
    out_.clear();
    diag_.clear();
  }

 private:
  std::string out_;
  std::string diag_;
};

constexpr char kNothingReplaced[] = "; nothing was replaced\n";
constexpr char kTrialSavepoint[] = "replace_trial";
constexpr char kChangeSavepoint[] = "replace_change";
// Where the commands a replace makes itself come from, as its messages name them.
constexpr char kEmptying[] = "(emptying the running configuration)";
constexpr char kChanging[] = "(changing the running configuration)";

}  // namespace

int Shell::replace_configuration(ScriptSource& target, std::string* difference) {
  // A saved configuration starts at the top, also when `do` runs this in a sub-mode. Checked
  // whole first: a refused line or a stored password under another key stops it here.
  at_ = Position{};
  const std::optional<ScriptCheck> check = check_script(target);
  if (!check) {
    sink_->diag(std::string("% The configuration was refused") + kNothingReplaced);
    return 1;
  }
  if (!check->alone.empty()) {
    sink_->diag("% " + check->alone + " is no configuration command" + kNothingReplaced);
    return 1;
  }
  const ConfigShape shape = config_shape();
  const std::string current = running_config(platform_, true, nullptr);
  const std::string current_lines = running_config(platform_, false, nullptr);

  // The commands run here are not the session's, and a person's pager has nothing to page.
  struct Restore {
    Shell& shell;
    Position at;
    std::deque<std::string> lines;
    Sink* sink;
    int pager;
    ~Restore() {
      shell.at_ = std::move(at);
      shell.session_lines_ = std::move(lines);
      shell.sink_ = sink;
      shell.pager_keys_ = pager;
    }
  } restore{*this, at_, session_lines_, sink_, std::exchange(pager_keys_, -1)};

  std::string wanted;
  std::string wanted_lines;
  {
    KeptSink kept;
    sink_ = &kept;
    device::Savepoint trial(platform_.store(), device::Sql(kTrialSavepoint));
    ScriptSource empty;
    empty.add_text(kEmptying, replace_commands(current, "", shape));
    Applied applied = apply_atomically(empty, "");
    if (applied.ok) {
      kept.clear();  // what emptying it said is no part of the configuration's answer
      at_ = Position{};
      applied = apply_atomically(target, "");
    }
    sink_ = restore.sink;
    if (!applied.ok) {
      sink_->out(kept.shown());
      sink_->diag(kept.said());
      const std::string where = applied.failed_at.empty() ? "" : applied.failed_at + ": ";
      sink_->diag("% " + where + "The configuration does not apply" + kNothingReplaced);
      return 1;
    }
    wanted = running_config(platform_, true, nullptr);
    wanted_lines = running_config(platform_, false, nullptr);
  }  // the trial is taken back

  if (difference != nullptr) {
    *difference = difference_lines(current_lines, wanted_lines, shape);
    return 0;
  }
  if (same_configuration(current, wanted, shape)) return 0;
  // A setting that no command takes back to what a new entry has (a group's compare attribute,
  // which `no` sets to its default name) leaves its block short: the change is then taken back
  // and made again with those blocks made anew. Still short, the command's transaction takes
  // the whole replace back.
  std::set<std::string> recreate;
  for (int attempt = 0; attempt < 2; ++attempt) {
    device::Savepoint change_point(platform_.store(), device::Sql(kChangeSavepoint));
    ScriptSource change;
    // The stored forms are the running configuration's own, made under the device's key.
    change.add_text(kChanging, fingerprint_line(platform_.key_fingerprint()) +
                                   replace_commands(current, wanted, shape, recreate));
    at_ = Position{};
    const Applied applied = apply_atomically(change, "");
    if (!applied.ok) {
      const std::string where = applied.failed_at.empty() ? "" : applied.failed_at + ": ";
      sink_->diag("% " + where + "The running configuration could not be changed" +
                  kNothingReplaced);
      return 1;
    }
    const std::string after = running_config(platform_, true, nullptr);
    if (same_configuration(after, wanted, shape)) {
      change_point.release();
      return 0;
    }
    recreate = differing_blocks(after, wanted, shape);
    if (recreate.empty()) break;
  }
  sink_->diag(std::string("% The running configuration could not be made equal to it") +
              kNothingReplaced);
  return 1;
}

}  // namespace ldapsh
