// SPDX-License-Identifier: Apache-2.0
// The lines of a script (-c lines, files, standard input, a saved configuration), read as a
// stream and then again from the start: the shell checks a script whole before it runs any of
// it, and holds no more of it at a time than its longest line. A file is read where it lies;
// what cannot be read twice (standard input, a pipe, a terminal) is first copied to a private
// temporary file, readable by its owner only and unlinked before anything is written to it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/shell/wiped_string.hpp"

namespace ldapsh {

class ScriptSource {
 public:
  ScriptSource();
  ~ScriptSource();
  ScriptSource(const ScriptSource&) = delete;
  ScriptSource& operator=(const ScriptSource&) = delete;

  // One command line, numbered among the source's lines of this origin ("-c").
  void add_line(const std::string& origin, std::string_view text);
  // A text of several lines held in memory (a saved configuration), its lines numbered.
  void add_text(const std::string& origin, std::string_view text);
  // A file, opened now ("-" for standard input); false, with `why`, when it cannot be read.
  bool add_file(const std::string& path, std::string& why);

  struct Line {
    const std::string* origin = nullptr;  // "FILE", "-c", "(standard input)"
    std::size_t number = 0;
    WipedString text;  // without its line break
  };
  // The next line; false at the end, or at a read error (then error() says which).
  bool next(Line& line);
  // From the first line again.
  void rewind();
  const std::string& error() const { return error_; }

  // Whether a file (or standard input) is among the inputs, and their names for the event
  // history ("boot.ldapsh, standard input").
  bool has_file() const;
  std::string file_names() const;

 private:
  struct Input;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::size_t current_ = 0;
  std::string error_;
};

}  // namespace ldapsh
