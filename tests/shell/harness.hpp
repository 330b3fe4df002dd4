// SPDX-License-Identifier: Apache-2.0
// Runs the built shell as a script or a person at a terminal would, against temporary stores.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "records/records.hpp"

namespace shell_test {

struct Outcome {
  int status = -1;  // the exit status; -1 when the shell did not exit normally
  std::string out;
  std::string err;
};

// A directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// Stores a server's record under `host`, changed by `change` from what is stored (a new record
// when there is none), through the device's service and not the shell: what a store made
// elsewhere may hold (an older shell, another program), the shell's checks aside.
void store_server(const std::string& store, const std::string& host,
                  const std::function<void(ldapcmd::ServerEntry&)>& change);

// The shell with the given arguments and standard input; XDG_STATE_HOME points at `state`.
// It runs in `cwd` when one is given, in the test's own directory otherwise, with `env`
// ("NAME=value" each) put over its environment; `in_child`, when given, runs in the child just
// before the shell starts (with the shell's process id).
Outcome run_shell(const std::vector<std::string>& args, const std::string& input,
                  const std::string& state, const std::string& cwd = "",
                  const std::vector<std::string>& env = {},
                  const std::function<void()>& in_child = {});

// The text with every stored-form password after `encrypted-password` written as <stored>, and
// the key's fingerprint line as "! key fingerprint <key>": both depend on the cipher key, which
// each new state directory of a test draws at random.
std::string mask_stored_passwords(const std::string& text);

// One temporary store and state directory per test.
class ShellTest : public ::testing::Test {
 protected:
  std::string store() const { return dir_.path() + "/store.db"; }
  const std::string& dir() const { return dir_.path(); }
  // ldapsh --store <store> with the arguments.
  Outcome sh(std::vector<std::string> args, const std::string& input = "") const;
  // Every line as one -c.
  Outcome lines(const std::vector<std::string>& commands) const;
  // A file of the test's directory with `text` in it; its path.
  std::string file(const std::string& name, const std::string& text) const;

 private:
  TempDir dir_;
};

// The shell on a pseudo-terminal, driven key by key.
class Terminal {
 public:
  // `preload`, when given, is loaded into the shell before its own libraries.
  Terminal(const std::vector<std::string>& args, const std::string& state,
           const std::string& preload = "");
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void send(const std::string& keys);
  // Everything read until `text` appears (or the time runs out); the text read is consumed.
  std::string read_until(const std::string& text,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether the terminal reads key by key without echo, as the line editor sets it: keys sent
  // otherwise are taken by the terminal's own line discipline (Ctrl-D there is no key at all).
  bool editing() const;
  // Waits for the shell to exit; its exit status.
  int wait();

 private:
  int fd_ = -1;
  int pid_ = -1;
  std::string pending_;
};

// The screen text without the terminal's control sequences and carriage returns.
std::string plain(const std::string& screen);

}  // namespace shell_test
